// The most bytes each stored file may hold before it is read. A file past its bound is not read at all:
// the store treats it as damaged (set aside, or for the vault left locked), and a log reads only its
// newest part. Each bound is far above what the owner's own use can write, so only a file made or grown
// by something else reaches it; none holds more than a small part of the memory of the PCs Orvo runs on.
#pragma once

#include <cstdint>

namespace orvo::storage::bounds {

inline constexpr std::uint64_t kib = 1024;
inline constexpr std::uint64_t mib = 1024 * kib;

// One record of preferences with short texts and lists (shortcut bindings, a few names): a few KiB.
inline constexpr std::uint64_t settings = 4 * mib;
// Projects hold notes of up to 100,000 characters each, tasks, memories and links: a few hundred full
// projects stay under 64 MiB.
inline constexpr std::uint64_t projects = 64 * mib;
// One summary of well under 1 KiB per conversation: room for some 100,000 conversations.
inline constexpr std::uint64_t conversation_index = 64 * mib;
// Every message of one conversation, tool output included (attachments are files of their own).
inline constexpr std::uint64_t conversation = 128 * mib;
// Automations are short records (a trigger, a few actions with prompts of some paragraphs).
inline constexpr std::uint64_t automations = 16 * mib;
// At most 30 briefings, each one answer of Claude's.
inline constexpr std::uint64_t briefings = 32 * mib;
// Paired PCs and the PCs that may control this one: a few short records each.
inline constexpr std::uint64_t devices = 16 * mib;
inline constexpr std::uint64_t controllers = 16 * mib;
// At most 4,096 proven addresses, each an address and a time.
inline constexpr std::uint64_t remote_standing = 4 * mib;
// One id, one token, one flag.
inline constexpr std::uint64_t remote_identity = 64 * kib;
inline constexpr std::uint64_t cloud_account = 64 * kib;
inline constexpr std::uint64_t claude_connection = 64 * kib;
// The positions of three windows.
inline constexpr std::uint64_t window_state = 1 * mib;
// The vault's entries with their secrets and notes, encrypted.
inline constexpr std::uint64_t vault = 64 * mib;

// The logs are trimmed by lines, so only their newest part is ever needed: a reader reads at most this
// much from the end, and a trim keeps no more than the whole lines in it. The automation log keeps 1,000
// runs, whose details hold Claude's answers of a few KiB (32 KiB each on average fit); the vault's access
// log keeps 2,000 short lines (ids, a title of 120 characters, a reason of 300).
inline constexpr std::uint64_t automation_log_tail = 32 * mib;
inline constexpr std::uint64_t vault_access_tail = 16 * mib;

}  // namespace orvo::storage::bounds
