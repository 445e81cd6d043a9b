#ifndef STARTUP_H
#define STARTUP_H

// Process-wide set-up done by the entry function, kept apart so that tests
// can check it without starting the program.
namespace Startup {

// Must run before the application object exists.
void disableSystemProxy();

// Application name, organisation and version.
void setApplicationIdentity();

// Registers the image library's directory and logs it; the log line is the
// first one the program writes.
void addOpenCvSearchPath();

} // namespace Startup

#endif // STARTUP_H
