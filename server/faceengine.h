#ifndef FACEENGINE_H
#define FACEENGINE_H

#include <QByteArray>
#include <QString>

// Face detection and matching behind one small interface, so that a stronger
// model can replace the reference one without touching request handling.
// Implementations are called from several worker threads at once.
class FaceEngine
{
public:
    enum class Status {
        Ok,
        Unreadable,   // not a JPEG, or one that does not decode
        NoFace,
        SeveralFaces,
        TooSmall,     // a face, but too small to judge
    };

    struct Result
    {
        Status status = Status::Unreadable;
        QByteArray features; // a template from enrol(), a probe from probe()
    };

    virtual ~FaceEngine() = default;

    // Stored next to each template so that templates of another engine are
    // never compared with this one's probes.
    virtual QString kind() const = 0;
    // Distances at or below this count as the same person.
    virtual double defaultThreshold() const = 0;

    virtual Result enrol(const QByteArray &image) const = 0;
    virtual Result probe(const QByteArray &image) const = 0;
    // A negative result means the template is unusable.
    virtual double distance(const QByteArray &faceTemplate, const QByteArray &probe) const = 0;
};

#endif // FACEENGINE_H
