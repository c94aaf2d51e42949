// A file that appears under its name whole or not at all: written into a temporary file of its own
// beside the name, synced, renamed onto the name and the folder synced; or, for a name that is a
// device or a pipe (/dev/null, a FIFO a reader waits on), written straight into, since renaming onto
// such a name would replace it. Failures come back as the step and its errno, never as sentences,
// so that every caller words its own message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace platform {

// Which step of putting a file in place failed.
enum class PlaceStep {
    create,       // making the temporary file beside the target
    open,         // opening a device or pipe target, or the written file to sync it
    write,        // writing the bytes (or closing the file, where a file system reports them late)
    sync,         // fsync of the file
    rename,       // renaming it onto the target
    sync_folder,  // fsync of the folder, once the file has its name
};

// What went wrong: the step and its errno; error 0 when nothing did.
struct PlaceError {
    PlaceStep step = PlaceStep::create;
    int error = 0;
    explicit operator bool() const noexcept { return error != 0; }
};

// How every temporary file for `target` is named before its random ending: TARGET.korvel-ranvik-part-
// (then six letters or digits), so that a folder's leftovers say whose they are.
std::string temporary_prefix(const std::string& target);

// The folder `target` is in ("." for a name without one): the one synced after a rename.
std::string folder_of(const std::string& target);

// The bytes of one file on their way to `target`. Made exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), so
// never through a link someone left at the temporary name, and each object has a file of its own:
// two writers into one target never mix, the last rename wins. Removed when the object goes before
// commit() has renamed it, or when commit fails. A target that is a character or block device or a
// FIFO (links followed) is opened for writing as it is instead, neither created nor truncated.
// A link at the target to anything else is replaced by the file; what it pointed to is untouched.
class FileInPlace {
public:
    // The endings a temporary file's name is tried with, one per call: six random letters and
    // digits unless a test hands its own.
    using NameEndings = std::function<std::string()>;

    // Opens where the bytes go; error() says whether that failed (step create, or open for a device).
    explicit FileInPlace(std::string target, const NameEndings& endings = {});
    ~FileInPlace() { discard(); }
    FileInPlace(FileInPlace&& other) noexcept;
    FileInPlace& operator=(FileInPlace&&) = delete;
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;

    // The failure of opening it (error 0: opened).
    const PlaceError& error() const noexcept { return opened_; }
    // Whether the target is written straight into (a device or a FIFO).
    bool direct() const noexcept { return direct_; }
    // Where the bytes go: the temporary file (the last name tried, when none could be made) or the
    // target itself when direct.
    const std::string& path() const noexcept { return path_; }
    const std::string& target() const noexcept { return target_; }
    // The descriptor to write to; -1 when it could not be opened or once committed or discarded.
    int fd() const noexcept { return file_.get(); }

    // Writes all of `bytes` (interrupted writes retried).
    PlaceError write(std::string_view bytes);
    // Puts the file in place: synced, closed, renamed onto the target, the folder synced. A direct
    // target is synced where it can be (a pipe or /dev/null cannot: that is no failure) and closed.
    // Once the rename has failed the temporary file is gone; a failed folder sync leaves the file
    // in place. Called once.
    PlaceError commit();
    // Closes the file and removes the temporary one, unless it was committed.
    void discard() noexcept;

private:
    bool open_direct();
    void open_temporary(const NameEndings& endings);

    std::string target_;
    std::string path_;
    Descriptor file_;
    PlaceError opened_;
    bool direct_ = false;
    bool made_ = false;  // a temporary file of ours is at path_
};

// Puts the file at `written`, already written by whoever wrote it, in place as `target`: it is
// opened and synced, renamed onto `target` and the folder synced. Nothing is removed on failure.
PlaceError put_in_place(const std::string& written, const std::string& target);

}  // namespace platform
