/*
 * Converts a set of number forms to its comma list and back, both through one name table, so a
 * list made by toList parses to an equal set.
 */
#include "harvest/number_forms.h"

#include <array>
#include <utility>

#include "harvest/comma_list.h"

namespace zorvek {

namespace {

// The order here is the order toList writes; parse compares whole words, case included, so "Plain"
// is refused.
constexpr std::array<std::pair<NumberForm, std::string_view>, 4> kNames{{
    {NumberForm::Plain, "plain"},
    {NumberForm::Grouped, "grouped"},
    {NumberForm::International, "international"},
    {NumberForm::Fullwidth, "fullwidth"},
}};

}  // namespace

std::string NumberForms::toList() const {
  std::string list;
  for (const auto& [form, name] : kNames) {
    if (!has(form)) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

std::optional<NumberForms> NumberForms::parse(std::string_view list, std::string& error) {
  constexpr const char* kExpected =
      " (expected a comma list of plain, grouped, international and fullwidth, such as plain,grouped)";
  const std::vector<std::string_view> items = commaListItems(list);
  // A lone empty item means nothing was listed, so it gets its own message before the loop can
  // report an empty item.
  if (items.size() == 1 && items.front().empty()) {
    error = std::string("the form list is empty") + kExpected;
    return std::nullopt;
  }
  std::uint8_t bits = 0;
  for (std::string_view item : items) {
    if (item.empty()) {
      error = std::string("the form list has an empty item") + kExpected;
      return std::nullopt;
    }
    bool known = false;
    for (const auto& [form, name] : kNames) {
      if (item != name) continue;
      bits |= static_cast<std::uint8_t>(form);
      known = true;
    }
    if (!known) {
      error = "\"" + std::string(item) + "\" is not a number form" + kExpected;
      return std::nullopt;
    }
  }
  // Fullwidth only chooses the kind of digit and matches nothing by itself, so 8 becomes 9 and
  // toList then gives "plain,fullwidth"; "grouped,fullwidth" stays 10.
  if (bits == static_cast<std::uint8_t>(NumberForm::Fullwidth)) bits |= static_cast<std::uint8_t>(NumberForm::Plain);
  return NumberForms(bits);
}

}  // namespace zorvek
