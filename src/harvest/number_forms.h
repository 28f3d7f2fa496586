// How numbers may be written on a page: plain (eleven ASCII digits in a row,
// the default), grouped (3-4-4 with one separator), international (+86, 0086
// or 86 before the number) and fullwidth (full-width digits in place of ASCII
// ones, in each of the other chosen forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

enum class NumberForm : std::uint8_t { Plain = 1, Grouped = 2, International = 4, Fullwidth = 8 };

class NumberForms {
 public:
  // Plain only.
  constexpr NumberForms() = default;
  // Every form.
  static constexpr NumberForms all() { return NumberForms(0x0F); }

  bool has(NumberForm form) const { return (bits_ & static_cast<std::uint8_t>(form)) != 0; }
  // True for the default: plain only.
  bool plainOnly() const { return bits_ == static_cast<std::uint8_t>(NumberForm::Plain); }

  // "plain,grouped": the forms in the order of the list above.
  std::string toList() const;

  bool operator==(const NumberForms&) const = default;

  // Parses a comma list of plain, grouped, international and fullwidth
  // (blanks around each word ignored, a word may repeat). A list with
  // fullwidth alone means plain numbers in either kind of digit. An empty
  // list, an empty item or another word is refused: nullopt, with `error`
  // saying why.
  static std::optional<NumberForms> parse(std::string_view list, std::string& error);

 private:
  constexpr explicit NumberForms(std::uint8_t bits) : bits_(bits) {}

  std::uint8_t bits_ = static_cast<std::uint8_t>(NumberForm::Plain);
};

}  // namespace zorvek
