/*
 * Replaces cv::imencode in the camera test executable with a stub whose outcome is set through
 * ImencodeSubstitute::behaviour. It counts every call in calls, so tests can drive the encoding
 * failure paths (empty output, an OpenCV error, a standard exception, a non-exception throw)
 * without a real encoder.
 */
#include "imencodesubstitute.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

namespace ImencodeSubstitute {
Behaviour behaviour = Behaviour::YieldNothing;
int calls = 0;
} // namespace ImencodeSubstitute

// Same signature as the library's, so it takes the place of it in this
// executable.
bool cv::imencode(const cv::String &ext, cv::InputArray img, std::vector<uchar> &buf,
                  const std::vector<int> &params)
{
    using ImencodeSubstitute::Behaviour;
    (void) ext;
    (void) img;
    (void) params;
    // Counted before the switch, so calls that throw are counted too.
    ++ImencodeSubstitute::calls;
    switch (ImencodeSubstitute::behaviour) {
    case Behaviour::YieldNothing:
        buf.clear();
        return false;
    case Behaviour::ThrowCvException:
        CV_Error(cv::Error::StsNotImplemented, "no encoder for this test");
    case Behaviour::ThrowStdException:
        throw std::runtime_error("编码器不可用");
    case Behaviour::ThrowOther:
        throw 42;
    }
    return false;
}
