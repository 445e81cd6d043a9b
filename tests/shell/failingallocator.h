#ifndef FAILINGALLOCATOR_H
#define FAILINGALLOCATOR_H

#include <opencv2/core.hpp>

#include <functional>

// Makes every matrix allocation of the image library fail in a chosen way,
// while it is installed as the default allocator. This reaches the failure
// paths of the image-library self-test without any help from the program.
class FailingAllocator : public cv::MatAllocator
{
public:
    // Called for each allocation; it throws or returns normally. After a
    // normal return the allocation yields a matrix without data.
    explicit FailingAllocator(std::function<void()> failure)
        : m_failure(std::move(failure)), m_previous(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }

    ~FailingAllocator() override { cv::Mat::setDefaultAllocator(m_previous); }

    cv::UMatData *allocate(int, const int *, int, void *, size_t *, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        m_failure();
        return new cv::UMatData(this);
    }

    bool allocate(cv::UMatData *, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }

    void deallocate(cv::UMatData *data) const override { delete data; }

private:
    std::function<void()> m_failure;
    cv::MatAllocator *m_previous;
};

#endif // FAILINGALLOCATOR_H
