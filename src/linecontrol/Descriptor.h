#pragma once

#include <unistd.h>
#include <utility>

// Closes descriptors: the kernel, or what stands in for a device's driver in tests.
class DescriptorCloser {
  public:
    virtual ~DescriptorCloser() = default;
    virtual int Close(int fd) = 0;
};

// One open descriptor and its one owner, which closes it once: as it goes, or when told to. A
// descriptor of a device is closed through its calls' closer, so that tests see the close.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd, DescriptorCloser* closer = nullptr) : fd_(fd), closer_(closer) {}
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), closer_(other.closer_) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
            closer_ = other.closer_;
        }
        return *this;
    }
    ~Descriptor() { Close(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up, unclosed, to whoever takes it next.
    int Release() { return std::exchange(fd_, -1); }
    void Close() {
        if (fd_ >= 0) {
            closer_ ? closer_->Close(fd_) : close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    DescriptorCloser* closer_ = nullptr;
};
