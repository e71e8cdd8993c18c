#pragma once
// The texts the desktop shell shows to the person, in the language of the user's locale.
// The table is built into the program; every language has the same keys and placeholders.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/timetext.h"

namespace olink::strings {

// Key to text for one language.
using Table = std::map<std::string, std::string>;

// The text of `key`, or empty text when the table has no such key.
std::string lookup(const Table& t, std::string_view key);

// The language the locale variables name: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG, lower-cased; its first two characters when they name a language of the table,
// else "en" (so "C", "POSIX" and empty text give "en", "pt_BR" gives "pt").
std::string language_from(std::string_view lc_all, std::string_view lc_messages, std::string_view lang);

// The table of `language`; English for a code the file does not have.
Table load(std::string_view language);

// The table of the language the environment's locale variables name. Called once at start.
Table load_strings();

// The file's language codes in file order ("en" first).
const std::vector<std::string>& languages();

// The keys of `language` in file order; empty for a code the file does not have.
std::vector<std::string> keys(std::string_view language);

// `text` with every "{word}" replaced by its value for each given word. Placeholders
// without a value stay as written.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// A local time as "{time}" shows it: two-digit 24-hour hours and minutes ("09:05").
std::string clock_time(core::Time t);

}  // namespace olink::strings
