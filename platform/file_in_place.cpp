#include "platform/file_in_place.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/fd_io.h"
#include "platform/folder.h"

namespace platform {

namespace {

// Names tried before giving up: each is new with odds of 62^6 to one, so only a folder flooded
// with our names runs out.
constexpr int kNameAttempts = 100;
constexpr std::size_t kRandomLetters = 6;

// Six letters or digits, from the kernel's random source; where that fails, from the clock, the
// process and a counter, which still differ between two writers at once.
std::string random_ending() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kRandomLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 20) ^
                              (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
            mixed ^= mixed >> 29;
        }
    }
    std::string ending;
    for (const unsigned char byte : bytes) ending += kLetters[byte % (sizeof kLetters - 1)];
    return ending;
}

bool device_or_fifo(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

}  // namespace

std::string temporary_prefix(const std::string& target) { return target + ".korvel-ranvik-part-"; }

std::string folder_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return target.substr(0, slash);
}

FileInPlace::FileInPlace(std::string target, const NameEndings& endings) : target_(std::move(target)) {
    if (!open_direct()) open_temporary(endings);
}

FileInPlace::FileInPlace(FileInPlace&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      opened_(other.opened_),
      direct_(other.direct_),
      made_(std::exchange(other.made_, false)) {}

bool FileInPlace::open_direct() {
    struct stat status {};
    if (::stat(target_.c_str(), &status) != 0 || !device_or_fifo(status.st_mode)) return false;
    // No O_CREAT or O_TRUNC: a device or a pipe is written as it is, never made or cut.
    Descriptor file = open_file(target_, O_WRONLY | O_NOCTTY);
    if (!file) {
        // Gone since the stat: it is made as any other file is.
        if (errno == ENOENT) return false;
        path_ = target_;
        direct_ = true;
        opened_ = {PlaceStep::open, errno};
        return true;
    }
    // Replaced by a file since the stat: that one is replaced whole, never written into.
    if (::fstat(file.get(), &status) != 0 || !device_or_fifo(status.st_mode)) return false;
    path_ = target_;
    file_ = std::move(file);
    direct_ = true;
    return true;
}

void FileInPlace::open_temporary(const NameEndings& endings) {
    const std::string prefix = temporary_prefix(target_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        path_ = prefix + (endings ? endings() : random_ending());
        // O_EXCL fails on any name already there, a link included; O_NOFOLLOW says so twice.
        file_ = open_file(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
        if (file_) {
            made_ = true;
            return;
        }
        if (errno != EEXIST) break;
    }
    opened_ = {PlaceStep::create, errno};
}

PlaceError FileInPlace::write(std::string_view bytes) {
    if (const int error = write_all(file_.get(), bytes)) return {PlaceStep::write, error};
    return {};
}

PlaceError FileInPlace::commit() {
    if (opened_) return opened_;
    if (const int error = sync_file(file_.get()); error != 0 && !(direct_ && error == EINVAL)) {
        discard();
        return {PlaceStep::sync, error};
    }
    // close(2) is where some file systems (NFS) report a write that did not reach the disk.
    if (::close(file_.release()) != 0 && errno != EINTR && !direct_) {
        const int error = errno;
        discard();
        return {PlaceStep::write, error};
    }
    if (direct_) return {};
    if (const int error = rename_file(path_, target_)) {
        discard();
        return {PlaceStep::rename, error};
    }
    made_ = false;
    if (const int error = sync_folder(folder_of(target_))) return {PlaceStep::sync_folder, error};
    return {};
}

void FileInPlace::discard() noexcept {
    file_.reset();
    if (made_) static_cast<void>(remove_file(path_));
    made_ = false;
}

PlaceError put_in_place(const std::string& written, const std::string& target) {
    {
        // The file is one of ours: a link (or a FIFO) at its name is somebody else's, never followed
        // and never renamed into place.
        const RegularFile file = open_regular_file(written, O_RDONLY);
        if (file.other_kind) return {PlaceStep::open, ELOOP};
        if (!file.file) return {PlaceStep::open, file.error};
        // Renamed before its bytes are on the disk, a crash could leave the name on an empty file.
        if (const int error = sync_file(file.file.get())) return {PlaceStep::sync, error};
    }
    if (const int error = rename_file(written, target)) return {PlaceStep::rename, error};
    if (const int error = sync_folder(folder_of(target))) return {PlaceStep::sync_folder, error};
    return {};
}

}  // namespace platform
