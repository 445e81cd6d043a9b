#ifndef RESPONSE_H
#define RESPONSE_H

#include "frame.h"

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QJsonObject;
class QJsonValue;
QT_END_NAMESPACE

// How the client reads the server's response frames: the success flag, the
// success correction, and which bytes stay in the receive buffer. Pure
// logic, shared by the main window and the fuzzer; the window does all the
// telling.
namespace Response {

// The "success" member: a boolean as is; a string that lower-cases to
// exactly "true", "1" or "yes"; a whole number within 32 bits other than 0.
// Anything else, or a missing member, is false.
bool successFlag(const QJsonValue &value);

// True when "successful" stands in the text as a whole word (any letter
// case) that is not negated by a word just before it in the same clause
// ("not successful", "wasn't fully successful", "un-successful").
bool claimsSuccess(const QString &message);

struct Reply
{
    QString type;           // "type", empty unless a string
    bool success = false;   // the flag after the correction
    bool corrected = false; // the flag was false and the message claims success
    QString message;        // "message", empty unless a string
};

Reply read(const QJsonObject &object);

// One look at the front of the receive buffer.
struct Step
{
    enum Kind {
        TooShort,    // fewer than 8 bytes: wait
        WrongMagic,  // not a response frame: drop everything
        Incomplete,  // fewer than 8 + L bytes: wait
        InvalidJson, // a whole frame whose text is no JSON object
        Handled,     // a whole frame with its reply
    };

    Kind kind = TooShort;
    Frame::Examination frame;
    Reply reply;     // for Handled
    QByteArray rest; // the buffer once this step is done
};

// Kept behind a whole frame: only bytes that begin another response frame
// (or could still grow into one). Anything else is dropped.
QByteArray remainder(const QByteArray &buffer, const Frame::Examination &frame);

Step next(const QByteArray &buffer);

} // namespace Response

#endif // RESPONSE_H
