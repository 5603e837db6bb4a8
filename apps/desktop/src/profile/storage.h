// Profile storage: the per-user profile folder, its lock files, atomic replacement of its files,
// the data-protection wrapper and system randomness. Every profile file's owner builds on these.
//
// Locking rule: take `lock_profile()` before reading a profile file, read-change-write it with the
// lock-free routines of its owner, and let the lock go (destroy it) on every path. The lock is
// not re-entrant: a second lock in the same thread waits for ever, so never nest it.
// Everything here is synchronous and blocks the calling thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/atomic_file.h"
#include "platform/data_protection.h"
#include "platform/file_lock.h"
#include "platform/random.h"

namespace tir {

inline constexpr std::string_view kNoProfileDirText = "로컬 저장 위치를 찾을 수 없습니다.";
inline constexpr std::string_view kListenerBusyText =
    "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요.";
inline constexpr std::string_view kTrayLockErrorText = "호스트 실행 상태를 확인할 수 없습니다.";

inline constexpr std::string_view kProfileLockFile = "profile.lock";
inline constexpr std::string_view kListenerLockFile = "listener.lock";
inline constexpr std::string_view kTrayLockFile = "tray.lock";

// Held "profile.lock"; destroying (or release()) ends the lock.
using ProfileLock = FileLock;

// Tells profile storage whether this process is the installed host executable; the entry point
// sets it from `is_installed_host_exe` before the role runs. Profile folders of the installed
// host get the sub-folder "Host". Default: false.
void profile_set_installed_host(bool installed_host) noexcept;
bool profile_installed_host() noexcept;

// The profile folder, created (mode 0700, with missing parents) when missing:
// TIR_PROFILE_DIR as given when set, else the local application data folder + "Tirnavelo";
// + "Host" for the installed host. No home at all: kNoProfileDirText. Not cached.
Result<std::filesystem::path> profile_dir();

// profile_dir(), then waits for the exclusive lock of "profile.lock".
Result<ProfileLock> lock_profile();

// profile_dir(), then takes "listener.lock" without waiting. Held elsewhere: kListenerBusyText;
// another lock failure: kListenerBusyText with the OS error as cause; open failure: the OS error.
Result<FileLock> profile_take_listener_lock();

// Installed host window: profile_dir(), then takes "tray.lock" without waiting. Held elsewhere:
// none. Another lock failure: kTrayLockErrorText with the OS error as cause. Folder and open
// failures: their errors.
Result<std::optional<FileLock>> profile_take_tray_lock();

// Replaces `target` (a file inside a folder) with exactly `bytes`; see platform/atomic_file.h.
Status profile_atomic_write(const std::filesystem::path& target, ByteView bytes);

// 16 / 32 bytes from the system random source, or kNoRandomText.
Result<std::array<unsigned char, 16>> system_random_16();
Result<std::array<unsigned char, 32>> system_random_32();

// Reads a whole file. Missing: none. Other failures: the OS error.
Result<std::optional<Bytes>> profile_read_file(const std::filesystem::path& path);

}  // namespace tir
