// The fields of one row of the segment database, made from what the geocoder
// says about a segment. Texts here are UTF-8, as the database stores them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zorvek::segment_data {

struct Region {
  std::string province, city;
  bool operator==(const Region&) const = default;
};

// Province-level divisions by their short names. Municipalities stand for
// their own city.
struct ProvinceName {
  std::string_view name;
  bool municipality;
};

inline constexpr std::array<ProvinceName, 34> kProvinces = {{
    {"北京", true},   {"天津", true},   {"上海", true},   {"重庆", true},
    {"河北", false},  {"山西", false},  {"辽宁", false},  {"吉林", false},
    {"黑龙江", false}, {"江苏", false},  {"浙江", false},  {"安徽", false},
    {"福建", false},  {"江西", false},  {"山东", false},  {"河南", false},
    {"湖北", false},  {"湖南", false},  {"广东", false},  {"海南", false},
    {"四川", false},  {"贵州", false},  {"云南", false},  {"陕西", false},
    {"甘肃", false},  {"青海", false},  {"台湾", false},  {"内蒙古", false},
    {"广西", false},  {"西藏", false},  {"宁夏", false},  {"新疆", false},
    {"香港", false},  {"澳门", false},
}};

// What may follow the short name in a full description; longest first so
// that "壮族自治区" is not cut at "自治区".
inline constexpr std::array<std::string_view, 7> kProvinceSuffixes = {
    "维吾尔自治区", "壮族自治区", "回族自治区", "特别行政区", "自治区", "省", "市"};

inline std::string cityName(std::string_view city) {
  // "广州市" is shown as "广州"; prefectures (州, 地区, 盟, 林区) keep their whole name.
  constexpr std::string_view kCitySuffix = "市";
  if (city.size() > kCitySuffix.size() && city.ends_with(kCitySuffix)) {
    city.remove_suffix(kCitySuffix.size());
  }
  return std::string(city);
}

// "广东省广州市" -> 广东 / 广州; "北京市" -> 北京 / 北京; "内蒙古呼和浩特市" ->
// 内蒙古 / 呼和浩特; the country alone ("中国") or nothing -> empty fields.
inline Region splitRegion(std::string_view description) {
  if (description.empty() || description == "中国") return {};
  for (const ProvinceName& province : kProvinces) {
    if (!description.starts_with(province.name)) continue;
    std::string_view rest = description.substr(province.name.size());
    for (std::string_view suffix : kProvinceSuffixes) {
      if (rest.starts_with(suffix)) {
        rest.remove_prefix(suffix.size());
        break;
      }
    }
    Region region{std::string(province.name), cityName(rest)};
    if (rest.empty() && province.municipality) region.city = region.province;
    return region;
  }
  // Not under a known province: keep what there is as the city.
  return {std::string(), cityName(description)};
}

inline constexpr std::string_view kMobile = "中国移动";
inline constexpr std::string_view kUnicom = "中国联通";
inline constexpr std::string_view kTelecom = "中国电信";
inline constexpr std::string_view kBroadcast = "中国广电";
inline constexpr std::string_view kUnknown = "未知";

namespace detail {

// 170 is shared by three carriers, one per fourth digit.
inline std::string_view carrierOf170(int fourthDigit) {
  switch (fourthDigit) {
    case 3: case 5: case 6: return kMobile;
    case 4: case 7: case 8: case 9: return kUnicom;
    default: return kTelecom;  // 1700 to 1702
  }
}

}  // namespace detail

// The carrier of a 7-digit segment by its prefix. `knownMobile` is false when
// the geocoder does not take the segment for a mobile number: such a segment
// is "未知" whatever its prefix.
inline std::string_view carrierOf(int segment, bool knownMobile) {
  if (!knownMobile) return kUnknown;
  const int prefix = segment / 10000;  // the first three digits
  if (prefix == 134) return segment / 1000 == 1349 ? kTelecom : kMobile;
  if (prefix == 170) return detail::carrierOf170(segment / 1000 % 10);
  switch (prefix) {
    case 135: case 136: case 137: case 138: case 139:
    case 147: case 150: case 151: case 152: case 157: case 158: case 159:
    case 182: case 183: case 184: case 187: case 188:
    case 165: case 172: case 178: case 195: case 197: case 198:
      return kMobile;
    case 130: case 131: case 132: case 145: case 155: case 156: case 185: case 186:
    case 166: case 167: case 171: case 175: case 176: case 196:
      return kUnicom;
    case 133: case 149: case 153: case 180: case 181: case 189:
    case 162: case 173: case 177: case 190: case 191: case 193: case 199:
      return kTelecom;
    case 192:
      return kBroadcast;
    default:
      return kUnknown;
  }
}

}  // namespace zorvek::segment_data
