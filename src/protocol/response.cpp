/*
 * Turns the front of the receive buffer into a Reply. next runs Frame::examine, decides which
 * bytes survive in rest, parses the JSON object, and read pulls out type, success and message. A
 * false flag is overridden when claimsSuccess finds the message claiming success. That scan works
 * on QString positions: claimsSuccess finds a whole-word "successful", and negatedBefore walks
 * back over up to three words, stopping at clause punctuation, and asks isNegation about each.
 */
#include "response.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

namespace Response {

bool successFlag(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String: {
        // Exact comparison after lower-casing, so "Yes" counts but " true" with a space does not.
        const QString text = value.toString().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1")
            || text == QLatin1String("yes");
    }
    case QJsonValue::Double:
        // toInt gives the default for fractions and for numbers beyond 32 bits.
        return value.toInt(0) != 0;
    default:
        return false;
    }
}

namespace {

bool isWordChar(QChar c)
{
    // Combining marks count as word characters, so an accented letter does not split a word.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

// Clause punctuation ends the look-back for a negation.
bool endsClause(QChar c)
{
    switch (c.unicode()) {
    case '.': case ',': case ';': case ':': case '!': case '?':
    case 0x3002: case 0xFF0C: case 0xFF1B: case 0xFF1A: case 0xFF01: case 0xFF1F:
        return true;
    default:
        return false;
    }
}

bool isNegation(QString word)
{
    word = word.toLower();
    // Folding 0x2019 to an ASCII apostrophe lets both spellings of "wasn't" reach the n't test
    // below.
    word.replace(QChar(0x2019), QLatin1Char('\''));
    if (word.endsWith(QLatin1String("n't")))
        return true;
    // The apostrophe-less forms cover messages typed without one; "un" is matched because a hyphen
    // splits "un-successful" into its own word.
    static const char *const words[] = {
        "not", "no", "never", "non", "un", "nor", "neither", "without", "cannot",
        "hardly", "barely", "isnt", "wasnt", "werent", "arent", "dont", "doesnt",
        "didnt", "hasnt", "havent", "hadnt", "cant", "couldnt", "wont", "wouldnt",
        "shouldnt", "aint", "nothing", "none",
    };
    for (const char *negation : words) {
        if (word == QLatin1String(negation))
            return true;
    }
    return false;
}

// Looks at up to three words before position, within the clause.
bool negatedBefore(const QString &text, qsizetype position)
{
    qsizetype i = position;
    for (int words = 0; words < 3; ++words) {
        // Skips the gap between words; clause punctuation ends the search, so in "Failed.
        // Successful" the earlier word cannot negate.
        while (i > 0 && !isWordChar(text.at(i - 1))) {
            if (endsClause(text.at(i - 1)))
                return false;
            --i;
        }
        // The start of the text was reached with no word left to check.
        if (i == 0)
            return false;
        const qsizetype end = i;
        // An apostrophe inside a word belongs to it ("wasn't").
        while (i > 0 && (isWordChar(text.at(i - 1))
                         || ((text.at(i - 1) == QLatin1Char('\'') || text.at(i - 1) == QChar(0x2019))
                             && i > 1 && isWordChar(text.at(i - 2)) && isWordChar(text.at(i)))))
            --i;
        if (isNegation(text.mid(i, end - i)))
            return true;
    }
    return false;
}

} // namespace

bool claimsSuccess(const QString &message)
{
    static const QString word = QStringLiteral("successful");
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = message.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return false;
        const qsizetype end = at + word.size();
        // Whole-word test: "unsuccessful" fails wordStart and "successfully" fails wordEnd, so
        // neither is a claim.
        const bool wordStart = at == 0 || !isWordChar(message.at(at - 1));
        const bool wordEnd = end == message.size() || !isWordChar(message.at(end));
        if (wordStart && wordEnd && !negatedBefore(message, at))
            return true;
        // Resume one character after a rejected match, so a later, un-negated occurrence is still
        // found.
        from = at + 1;
    }
}

Reply read(const QJsonObject &object)
{
    Reply reply;
    reply.type = object.value(QLatin1String("type")).toString();
    reply.success = successFlag(object.value(QLatin1String("success")));
    reply.message = object.value(QLatin1String("message")).toString();
    // The correction only ever turns false into true; a true flag is never cleared by the message.
    if (!reply.success && claimsSuccess(reply.message)) {
        reply.success = true;
        reply.corrected = true;
    }
    return reply;
}

QByteArray remainder(const QByteArray &buffer, const Frame::Examination &frame)
{
    // A negative length makes every byte behind the header part of the text.
    if (frame.length < 0 || frame.required >= buffer.size())
        return QByteArray();
    QByteArray rest = buffer.mid(qsizetype(frame.required));
    const QByteArray magic = QByteArray::fromRawData(Frame::responseMagic, 4);
    // Keeps the tail only if its first (up to four) bytes are a prefix of the magic: "RE" stays,
    // since it can still grow, while "RX" is dropped with everything after it.
    if (!magic.startsWith(rest.left(4)))
        rest.clear();
    return rest;
}

Step next(const QByteArray &buffer)
{
    Step step;
    step.frame = Frame::examine(buffer, Frame::responseMagic);
    switch (step.frame.status) {
    case Frame::Examination::TooShort:
        step.kind = Step::TooShort;
        // Nothing is consumed; the whole buffer waits for more bytes.
        step.rest = buffer;
        return step;
    case Frame::Examination::WrongMagic:
        step.kind = Step::WrongMagic;
        // rest stays empty, so the entire buffer is discarded.
        return step;
    case Frame::Examination::Incomplete:
        step.kind = Step::Incomplete;
        step.rest = buffer;
        return step;
    case Frame::Examination::Complete:
        break;
    }

    // rest is set before parsing, so a frame with bad JSON is still consumed and the bytes after
    // it are kept.
    step.rest = remainder(buffer, step.frame);
    const QJsonDocument document = QJsonDocument::fromJson(step.frame.json);
    // A JSON array parses to a non-null document but is no object, so it lands here as well.
    if (document.isNull() || !document.isObject()) {
        step.kind = Step::InvalidJson;
        return step;
    }
    step.kind = Step::Handled;
    step.reply = read(document.object());
    return step;
}

} // namespace Response
