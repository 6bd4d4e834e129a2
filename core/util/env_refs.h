// Environment look-up by name without regard to case, and expansion of %NAME% references.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// The value of the first environment entry whose name (the text before its first "=") equals
// Name, letter case ignored; "" when there is none.
std::string GetEnvValue(std::string_view name);

// At most this many references are replaced by one ExpandEnvRefs call.
inline constexpr int kMaxEnvExpansions = 100;

// Replaces %NAME% references by GetEnvValue(NAME), always searching again from the start so that
// references inside inserted values expand too. An unpaired "%" stays. A text that is blank after
// trimming gives "". Stops after kMaxEnvExpansions replacements, so a variable that refers to
// itself cannot loop forever.
std::string ExpandEnvRefs(std::string_view s);

}  // namespace ivl
