#ifndef IMENCODESUBSTITUTE_H
#define IMENCODESUBSTITUTE_H

// The test executable that links imencodesubstitute.cpp gets its own
// cv::imencode, found by the linker before the image library's one, so
// the client's capture code meets an encoder that fails on demand. The
// shipped program links the real encoder only.
namespace ImencodeSubstitute {

enum class Behaviour {
    YieldNothing,       // returns false with an empty buffer
    ThrowCvException,
    ThrowStdException,
    ThrowOther,
};

extern Behaviour behaviour;
extern int calls;

} // namespace ImencodeSubstitute

#endif // IMENCODESUBSTITUTE_H
