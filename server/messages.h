#ifndef MESSAGES_H
#define MESSAGES_H

#include <QString>

// The texts users read in the client. The client counts any message that
// contains "successful" (in any letter case) as a success, so only the two
// success texts may contain it.
namespace Messages {

inline QString loginSucceeded() { return QStringLiteral("Login successful"); }
inline QString registrationSucceeded() { return QStringLiteral("Registration successful"); }

// Wrong password, unknown user and a face that does not match: one text, so
// that none of them can be told from the others.
inline QString invalidCredentials() { return QStringLiteral("invalid user name, password or face"); }
inline QString lockedOut() { return QStringLiteral("too many failed logins for this user; try again later"); }
inline QString nameTaken() { return QStringLiteral("this user name is already registered"); }
inline QString emptyName() { return QStringLiteral("the user name must not be empty"); }
inline QString badName() { return QStringLiteral("the user name must be at most 64 characters, without control characters"); }
inline QString emptyPassword() { return QStringLiteral("the password must not be empty"); }
inline QString longPassword() { return QStringLiteral("the password must be at most 1024 bytes"); }
inline QString imageUnreadable() { return QStringLiteral("the face image could not be read as a JPEG picture"); }
inline QString noFace() { return QStringLiteral("no face found in the picture; face the camera in good light"); }
inline QString severalFaces() { return QStringLiteral("more than one face in the picture; only one person may be in view"); }
inline QString faceTooSmall() { return QStringLiteral("the face is too small in the picture; move closer to the camera"); }
inline QString serverError() { return QStringLiteral("the server could not complete the request; try again later"); }

} // namespace Messages

#endif // MESSAGES_H
