/*
 * Writes a file by way of a temporary one, and reads a file back. The temporary lies in the
 * target's own folder, because rename replaces a file in one step only within a file system. Each
 * step runs only if the one before it succeeded, and a failure up to the rename removes the
 * temporary.
 */
#include "settings/WholeFile.h"

#include "linecontrol/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// A name beside the file that no other writer, in this process or another, takes at once.
std::string Beside(const std::string& path) {
    // The process id keeps processes apart and the counter the threads of one: the second call in
    // process 812 for "a/b" gives "a/b.new-812-2".
    static std::atomic<unsigned> count{0};
    return path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool WriteWholeFile(const std::string& path, const std::string& text) {
    const std::string temporary = Beside(path);
    Descriptor out(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part: if 4 of 10 bytes went, the next starts at byte 4 with 6
        // left.
        const ssize_t wrote = write(out.Get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The text is synced before the rename, so the name never points to data that is not yet on
    // disk.
    const bool written = done == text.size() && fsync(out.Get()) == 0 &&
                         close(out.Release()) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        const int error = errno ? errno : EIO;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // So that the rename itself outlives a crash.
    if (const Descriptor folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder) {
        fsync(folder.Get());
    }
    return true;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
