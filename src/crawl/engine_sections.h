// The [engineN] sections of the settings file: the quoting rule of their
// values and how their keys change an engine profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crawl/engine_profile.h"

namespace zorvek {

// A value that begins with a double quote must end with one; between them it
// is taken literally, except that \" stands for a quote, \\ for a backslash and
// \; for a semicolon (inih takes a ";" after a blank as the start of a comment).
// Any other value is taken as it stands. nullopt for a value that breaks the rule.
std::optional<std::string> unquoteSettingValue(std::string_view written);

// Applies `section` (none: no key) to `profile`, which holds the built-in row
// of engine `index` or, for an added engine, no values. Every key that can be
// used is applied; the first key (in the order of the key list, unknown keys
// last) that is missing or cannot be used is the problem. An added engine must
// give host, queryPath, pageKey, separator, linkStart and linkEnd.
std::optional<EngineSettingProblem> applyEngineSection(int index, const EngineSection* section, bool builtIn,
                                                       EngineProfile& profile);

}  // namespace zorvek
