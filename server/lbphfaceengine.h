#ifndef LBPHFACEENGINE_H
#define LBPHFACEENGINE_H

#include "faceengine.h"

// The reference engine: a frontal-face cascade finds the face, local binary
// pattern histograms (LBPH) describe its equalised grey crop, and the
// chi-square distance to the nearest enrolled histogram decides. It has no
// liveness detection: a photograph of the user passes.
class LbphFaceEngine : public FaceEngine
{
public:
    // cascadeFile empty: the frontal-face cascade of the installed OpenCV data.
    explicit LbphFaceEngine(const QString &cascadeFile = QString());

    // False when the cascade cannot be loaded; the engine then refuses every image.
    bool isValid() const { return valid; }
    QString cascadeFile() const { return cascadePath; }

    QString kind() const override;
    double defaultThreshold() const override;
    Result enrol(const QByteArray &image) const override;
    Result probe(const QByteArray &image) const override;
    double distance(const QByteArray &faceTemplate, const QByteArray &probe) const override;

    static QString findCascade();

    static constexpr int maxImageSide = 4096;

private:
    Result analyse(const QByteArray &image, bool enrolment) const;

    QString cascadePath;
    bool valid = false;
};

#endif // LBPHFACEENGINE_H
