/*
 * Gives tests read-write references to private fields of QuorvidClient and lets them call its
 * private methods. Each QUORVID_CLIENT_ACCESS use declares a tag struct with a friend
 * memberPointer, and the explicit instantiation of Exposer with that tag defines that friend to
 * return the member pointer. The inline wrappers at the end apply the pointer to a client object.
 * Field wrappers return references, so a test can read or replace the client's state in place. If
 * a member's name or type changes in QuorvidClient, the matching instantiation stops compiling.
 */
#ifndef CLIENTACCESS_H
#define CLIENTACCESS_H

// Reaches the private state and operations of QuorvidClient from tests
// without any help from the class itself. An explicit template
// instantiation may name private members; the friend function it defines
// hands the member pointer out.

#include "quorvidclient.h"

#include <QByteArray>
#include <QString>

namespace ClientAccess {
namespace Detail {

// Member is a non-type template parameter whose type is Tag::Type, so the pointer given must match
// the member's declared type exactly.
template <typename Tag, typename Tag::Type Member>
struct Exposer
{
    // The definition appears once per instantiation, so each tag may be instantiated with Exposer
    // only once or memberPointer is defined twice.
    friend typename Tag::Type memberPointer(Tag) { return Member; }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
#endif
// The friend declaration inside the tag lets memberPointer(TagName{}) be found by
// argument-dependent lookup. GCC warns about such a non-template friend declaration, which is why
// the warning is silenced around these uses.
#define QUORVID_CLIENT_ACCESS(TagName, MemberType, member)                                   \
    struct TagName                                                                          \
    {                                                                                       \
        using Type = MemberType;                                                            \
        friend Type memberPointer(TagName);                                                 \
    };                                                                                      \
    template struct Exposer<TagName, &QuorvidClient::member>;

// Data members are named with T QuorvidClient::* types and methods with R (QuorvidClient::*)(Args)
// types; parameter constness and references must match the declarations.
QUORVID_CLIENT_ACCESS(UiTag, Ui::QuorvidClientClass QuorvidClient::*, ui)
QUORVID_CLIENT_ACCESS(TcpSocketTag, QTcpSocket *QuorvidClient::*, tcpSocket)
QUORVID_CLIENT_ACCESS(CameraTag, QCamera *QuorvidClient::*, camera)
QUORVID_CLIENT_ACCESS(CaptureSessionTag, QMediaCaptureSession *QuorvidClient::*, captureSession)
QUORVID_CLIENT_ACCESS(VideoSinkTag, QVideoSink *QuorvidClient::*, videoSink)
QUORVID_CLIENT_ACCESS(ImageCaptureTag, QImageCapture *QuorvidClient::*, imageCapture)
QUORVID_CLIENT_ACCESS(CameraActiveTag, bool QuorvidClient::*, cameraActive)
QUORVID_CLIENT_ACCESS(ServerAddressTag, QString QuorvidClient::*, serverAddress)
QUORVID_CLIENT_ACCESS(ServerPortTag, quint16 QuorvidClient::*, serverPort)
QUORVID_CLIENT_ACCESS(FaceImageDataTag, QByteArray QuorvidClient::*, faceImageData)
QUORVID_CLIENT_ACCESS(ReceiveBufferTag, QByteArray QuorvidClient::*, receiveBuffer)
QUORVID_CLIENT_ACCESS(InitOpenCVTag, bool (QuorvidClient::*)(), initOpenCV)
QUORVID_CLIENT_ACCESS(InitCameraTag, bool (QuorvidClient::*)(), initCamera)
QUORVID_CLIENT_ACCESS(ProcessResponseTag, void (QuorvidClient::*)(QByteArray &), processResponse)
QUORVID_CLIENT_ACCESS(SendLoginRequestTag,
                      void (QuorvidClient::*)(const QString &, const QString &, const QByteArray &),
                      sendLoginRequest)
QUORVID_CLIENT_ACCESS(SendRegisterRequestTag,
                      void (QuorvidClient::*)(const QString &, const QString &, const QByteArray &),
                      sendRegisterRequest)
#undef QUORVID_CLIENT_ACCESS
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace Detail

// c.*pointer is an lvalue inside c, so the returned reference stays valid only while c lives.
inline Ui::QuorvidClientClass &ui(QuorvidClient &c) { return c.*memberPointer(Detail::UiTag{}); }
// Returning the pointer by reference lets a test put a substitute socket in place; nothing here
// deletes or reparents the old one.
inline QTcpSocket *&tcpSocket(QuorvidClient &c) { return c.*memberPointer(Detail::TcpSocketTag{}); }
inline QCamera *&camera(QuorvidClient &c) { return c.*memberPointer(Detail::CameraTag{}); }
inline QMediaCaptureSession *&captureSession(QuorvidClient &c) { return c.*memberPointer(Detail::CaptureSessionTag{}); }
inline QVideoSink *&videoSink(QuorvidClient &c) { return c.*memberPointer(Detail::VideoSinkTag{}); }
inline QImageCapture *&imageCapture(QuorvidClient &c) { return c.*memberPointer(Detail::ImageCaptureTag{}); }
inline bool &cameraActive(QuorvidClient &c) { return c.*memberPointer(Detail::CameraActiveTag{}); }
inline QString &serverAddress(QuorvidClient &c) { return c.*memberPointer(Detail::ServerAddressTag{}); }
inline quint16 &serverPort(QuorvidClient &c) { return c.*memberPointer(Detail::ServerPortTag{}); }
inline QByteArray &faceImageData(QuorvidClient &c) { return c.*memberPointer(Detail::FaceImageDataTag{}); }
inline QByteArray &receiveBuffer(QuorvidClient &c) { return c.*memberPointer(Detail::ReceiveBufferTag{}); }

// The parentheses are needed because the call operator binds tighter than .*, so without them the
// call would be applied to the pointer before it is bound to c.
inline bool initOpenCV(QuorvidClient &c) { return (c.*memberPointer(Detail::InitOpenCVTag{}))(); }
inline bool initCamera(QuorvidClient &c) { return (c.*memberPointer(Detail::InitCameraTag{}))(); }
// data is passed on as a non-const reference, so any change processResponse makes to it is seen by
// the caller's buffer.
inline void processResponse(QuorvidClient &c, QByteArray &data)
{
    (c.*memberPointer(Detail::ProcessResponseTag{}))(data);
}
inline void sendLoginRequest(QuorvidClient &c, const QString &user, const QString &password,
                             const QByteArray &face)
{
    (c.*memberPointer(Detail::SendLoginRequestTag{}))(user, password, face);
}
inline void sendRegisterRequest(QuorvidClient &c, const QString &user, const QString &password,
                                const QByteArray &face)
{
    (c.*memberPointer(Detail::SendRegisterRequestTag{}))(user, password, face);
}

} // namespace ClientAccess

#endif // CLIENTACCESS_H
