#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text operations on POSIX paths: '/' separates, a leading '/' makes a path absolute. Only RealPath() asks
// the file system anything.
namespace Path
{

/// Collapses runs of '/' and drops a trailing '/' (but "/" stays "/").
std::string ToNativePath(std::string_view path);
void ToNativePath(std::string* path);

/// Re-encodes the name as UTF-8, replacing '*' and ':' (and '/' when strip_slashes is set) with '_'.
std::string SanitizeFileName(std::string_view name, bool strip_slashes);
void SanitizeFileName(std::string* name, bool strip_slashes);

bool IsAbsolute(std::string_view path);

/// The path made absolute with symbolic links of existing prefixes resolved and "." and ".." removed.
std::string RealPath(std::string_view path);

/// The path relative to relative_to when both are absolute; otherwise the path with separators collapsed.
std::string MakeRelative(std::string_view path, std::string_view relative_to);

/// Everything after the last '.' of the whole string, empty when none.
std::string_view GetExtension(std::string_view path);
std::string_view StripExtension(std::string_view path);
/// Replaces the text after the last '.'; a path without one is returned unchanged.
std::string ReplaceExtension(std::string_view path, std::string_view new_extension);

/// Text before the last '/' (empty when none), after it (the whole path when none), and the latter without its
/// last extension.
std::string_view GetDirectory(std::string_view path);
std::string_view GetFileName(std::string_view path);
std::string_view GetFileTitle(std::string_view path);

/// Replaces the file name; an empty new name gives the parent directory.
std::string ChangeFileName(std::string_view path, std::string_view new_file_name);
void ChangeFileName(std::string* path, std::string_view new_file_name);

/// Puts a directory between the path's directory and its file name.
std::string AppendDirectory(std::string_view path, std::string_view directory);
void AppendDirectory(std::string* path, std::string_view directory);

/// Components between separators. A native split keeps one empty first component for an absolute path.
std::vector<std::string_view> SplitWindowsPath(std::string_view path);
std::string JoinWindowsPath(const std::vector<std::string_view>& components);
std::vector<std::string_view> SplitNativePath(std::string_view path);
std::string JoinNativePath(const std::vector<std::string_view>& components);

/// The base's directory (with its '/') followed by the new file name.
std::string BuildRelativePath(std::string_view base, std::string_view new_file_name);

/// Joins with exactly one '/', collapsing separators and dropping trailing ones.
std::string Combine(std::string_view base, std::string_view next);

/// Drops "." and applies "..".
std::string Canonicalize(std::string_view path);
void Canonicalize(std::string* path);

/// This platform has no path length limits: a plain copy.
std::string RemoveLengthLimits(std::string_view path);
void RemoveLengthLimits(std::string* path);

/// Percent-encoding with lower-case hex; letters, digits and "!'()*-._~" are kept.
std::string URLEncode(std::string_view text);
std::string URLDecode(std::string_view text);

/// "file://" followed by the path, every component after the first percent-encoded.
std::string CreateFileURL(std::string_view path);

} // namespace Path
