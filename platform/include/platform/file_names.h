// How the file systems the launcher writes to compare names.
#pragma once

namespace norva::platform {

// NTFS and FAT take "ABC" and "abc" for one name; Linux file systems
// (casefold folders aside) do not.
inline constexpr bool kFileNamesIgnoreCase =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace norva::platform
