/*
 * Implements FaceEngine with OpenCV. analyse checks the JPEG header size and completeness, decodes
 * to grey, finds faces with a per-thread cascade on a shrunken copy, and turns the single accepted
 * face into one equalised 96-pixel crop for a probe or nine varied crops for a template. The crops
 * become LBPH histograms, serialised into a compressed layout of magic, count and float rows.
 * distance deserialises both sides and returns the smallest chi-square distance between the probe
 * histogram and any enrolled one. The only object state is the cascade path and the validity flag,
 * both fixed in the constructor.
 */
#include "lbphfaceengine.h"

#include "jpeginfo.h"

#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <opencv2/face.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int cropSide = 96;
constexpr int detectionSide = 320;
constexpr quint32 templateMagic = 0x4C424831; // "LBH1"

// A loaded cascade is not safe to share between threads: each worker keeps its own.
cv::CascadeClassifier *threadCascade(const QString &path)
{
    // A thread-local cache keyed by path; a failed load is kept as null, so it is not retried and
    // callers get nullptr.
    thread_local std::map<std::string, std::unique_ptr<cv::CascadeClassifier>> cascades;
    const std::string key = path.toStdString();
    auto it = cascades.find(key);
    if (it == cascades.end()) {
        auto cascade = std::make_unique<cv::CascadeClassifier>();
        if (!cascade->load(key))
            cascade.reset();
        it = cascades.emplace(key, std::move(cascade)).first;
    }
    return it->second.get();
}

cv::Mat normalisedCrop(const cv::Mat &grey, cv::Rect rect, int brightness = 0)
{
    // Clips to the image, because the shifted or grown rectangles from analyse can reach past its
    // edge.
    rect &= cv::Rect(0, 0, grey.cols, grey.rows);
    cv::Mat crop;
    cv::resize(grey(rect), crop, cv::Size(cropSide, cropSide), 0, 0, cv::INTER_AREA);
    // convertTo saturates 8-bit values, so the offset clips at 0 and 255 before equalisation.
    if (brightness != 0)
        crop.convertTo(crop, -1, 1.0, brightness);
    cv::equalizeHist(crop, crop);
    return crop;
}

std::vector<cv::Mat> histograms(const std::vector<cv::Mat> &crops)
{
    // Radius 1, 8 neighbours, an 8 by 8 grid; training with a dummy label only computes one
    // histogram per crop.
    cv::Ptr<cv::face::LBPHFaceRecognizer> lbph = cv::face::LBPHFaceRecognizer::create(1, 8, 8, 8);
    lbph->train(crops, std::vector<int>(crops.size(), 0));
    return lbph->getHistograms();
}

QByteArray serialise(const std::vector<cv::Mat> &hists)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Each histogram is written as its column count followed by its raw floats.
    out << templateMagic << quint32(hists.size());
    for (const cv::Mat &hist : hists) {
        cv::Mat row = hist.reshape(1, 1);
        row.convertTo(row, CV_32F);
        out << quint32(row.cols);
        out.writeRawData(reinterpret_cast<const char *>(row.ptr<float>(0)),
                         int(row.cols * sizeof(float)));
    }
    return qCompress(bytes);
}

std::vector<cv::Mat> deserialise(const QByteArray &compressed)
{
    const QByteArray bytes = qUncompress(compressed);
    QDataStream in(bytes);
    quint32 magic = 0, count = 0;
    in >> magic >> count;
    std::vector<cv::Mat> hists;
    // An empty result is how distance learns that a template or probe is unusable.
    if (in.status() != QDataStream::Ok || magic != templateMagic || count > 64)
        return hists;
    for (quint32 i = 0; i < count; ++i) {
        quint32 cols = 0;
        in >> cols;
        // Capping cols bounds each row's allocation at 4 MiB (1 << 20 floats of 4 bytes).
        if (in.status() != QDataStream::Ok || cols == 0 || cols > 1u << 20)
            return {};
        cv::Mat row(1, int(cols), CV_32F);
        const int bytesWanted = int(cols * sizeof(float));
        if (in.readRawData(reinterpret_cast<char *>(row.ptr<float>(0)), bytesWanted) != bytesWanted)
            return {};
        hists.push_back(row);
    }
    return hists;
}

} // namespace

LbphFaceEngine::LbphFaceEngine(const QString &cascadeFile)
    : cascadePath(cascadeFile.isEmpty() ? findCascade() : cascadeFile)
{
    // Loading here only proves the file loads; each worker thread loads its own copy on first use.
    valid = !cascadePath.isEmpty() && threadCascade(cascadePath) != nullptr;
}

QString LbphFaceEngine::findCascade()
{
    // The first existing path wins; with none, the empty result leaves the engine invalid.
    const QStringList candidates = {
        QStringLiteral("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"),
        QStringLiteral("/usr/local/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"),
        QStringLiteral("/usr/share/opencv/lbpcascades/lbpcascade_frontalface.xml"),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

QString LbphFaceEngine::kind() const
{
    return QStringLiteral("lbph-r1n8g8-96");
}

double LbphFaceEngine::defaultThreshold() const
{
    return 90.0;
}

FaceEngine::Result LbphFaceEngine::enrol(const QByteArray &image) const
{
    return analyse(image, true);
}

FaceEngine::Result LbphFaceEngine::probe(const QByteArray &image) const
{
    return analyse(image, false);
}

FaceEngine::Result LbphFaceEngine::analyse(const QByteArray &image, bool enrolment) const
{
    Result result;
    const QSize size = jpegFrameSize(image);
    // The size comes from the header before any decode; every early return carries the default
    // Unreadable status.
    if (!valid || size.width() <= 0 || size.height() <= 0
        || size.width() > maxImageSide || size.height() > maxImageSide)
        return result;

    // A picture cut short still half-decodes; only whole ones are judged.
    const qsizetype end = image.lastIndexOf(QByteArray("\xFF\xD9", 2));
    // The last end-of-image marker must lie within the final 1024 bytes: in a 50000-byte file it
    // must sit at 48976 or later.
    if (end < 0 || end < image.size() - 1024)
        return result;

    cv::Mat grey;
    try {
        // Wraps the bytes without copying; the const_cast only satisfies the Mat constructor, and
        // imdecode reads the data.
        const cv::Mat raw(1, int(image.size()), CV_8U,
                          const_cast<char *>(image.constData()));
        grey = cv::imdecode(raw, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception &) {
        return result;
    }
    if (grey.empty())
        return result;

    cv::CascadeClassifier *cascade = threadCascade(cascadePath);
    if (!cascade)
        return result;

    // Detection runs on a small copy: faces of a sensible size stay well
    // above the cascade's window, and the search costs a fraction.
    const double scale = std::min(1.0, double(detectionSide) / std::max(grey.cols, grey.rows));
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::equalizeHist(small, small);
    std::vector<cv::Rect> found;
    cascade->detectMultiScale(small, found, 1.1, 4, 0, cv::Size(16, 16));

    // A face must fill a sensible part of the picture to be judged; smaller
    // detections beside a clear face are background noise.
    int largest = 0;
    for (const cv::Rect &r : found)
        largest = std::max(largest, r.width);
    // For a 320 by 240 copy, minSide is max(24, 40) = 40; if the largest detection is 120 wide,
    // countedSide is 60 and a 50-wide detection is ignored.
    const int minSide = std::max(24, std::min(small.cols, small.rows) / 6);
    const int countedSide = std::max(minSide, largest / 2);
    std::vector<cv::Rect> faces;
    std::copy_if(found.begin(), found.end(), std::back_inserter(faces),
                 [countedSide](const cv::Rect &r) { return r.width >= countedSide; });
    if (faces.size() > 1) {
        result.status = Status::SeveralFaces;
        return result;
    }
    if (faces.empty()) {
        // TooSmall means detections exist but none reaches countedSide.
        result.status = found.empty() ? Status::NoFace : Status::TooSmall;
        return result;
    }

    const cv::Rect &hit = faces.front();
    // Dividing by scale maps the detection back to full-resolution coordinates.
    const cv::Rect face(cvRound(hit.x / scale), cvRound(hit.y / scale),
                        cvRound(hit.width / scale), cvRound(hit.height / scale));
    std::vector<cv::Mat> crops{normalisedCrop(grey, face)};
    if (enrolment) {
        // Small shifts, scalings and brightness changes stand in for the
        // variation between two captures of the same person.
        const int step = std::max(2, face.width / 20);
        const int grow = std::max(2, face.width / 20);
        for (int dx : {-step, step})
            crops.push_back(normalisedCrop(grey, face + cv::Point(dx, 0)));
        for (int dy : {-step, step})
            crops.push_back(normalisedCrop(grey, face + cv::Point(0, dy)));
        crops.push_back(normalisedCrop(grey, cv::Rect(face.x - grow, face.y - grow,
                                                      face.width + 2 * grow, face.height + 2 * grow)));
        crops.push_back(normalisedCrop(grey, cv::Rect(face.x + grow, face.y + grow,
                                                      face.width - 2 * grow, face.height - 2 * grow)));
        for (int brightness : {-30, 30})
            crops.push_back(normalisedCrop(grey, face, brightness));
    }

    result.status = Status::Ok;
    // A probe thus holds one histogram and a template nine.
    result.features = serialise(histograms(crops));
    return result;
}

double LbphFaceEngine::distance(const QByteArray &faceTemplate, const QByteArray &probe) const
{
    const std::vector<cv::Mat> enrolled = deserialise(faceTemplate);
    const std::vector<cv::Mat> probes = deserialise(probe);
    // A probe must hold exactly one histogram; -1 covers undecodable data on either side.
    if (enrolled.empty() || probes.size() != 1)
        return -1.0;
    double best = std::numeric_limits<double>::max();
    for (const cv::Mat &hist : enrolled) {
        // Rows of different lengths come from another layout and cannot be compared.
        if (hist.cols != probes.front().cols)
            return -1.0;
        // The nearest enrolled variant decides, so one close match among the nine is enough.
        best = std::min(best, cv::compareHist(hist, probes.front(), cv::HISTCMP_CHISQR_ALT));
    }
    return best;
}
