// The viewer's colour settings: the key the code names each one by, where
// the configuration sets it, and its default.
#pragma once
#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace tq::show {

struct ColourSetting {
  const char* key;
  const char* section;
  const char* cfg_key;
  const char* dflt;
};

inline constexpr ColourSetting kColourSettings[] = {
    {"bg", ":system:", "bg_color", "fff6f0"},
    {"text", ":system:", "text_color", "000000"},
    {"value", ":system:", "value_color", "0000ff"},
    {"alink", ":system:", "alink_color", "ff00ff"},
    {"gFont", ":graph:", "colorFont", "000000"},
    {"gBold", ":graph:", "colorBold", "0000ff"},
    {"gError", ":graph:", "colorError", "ff0220"},
    {"gBG", ":graph:", "colorBG", "f5f5f5"},
    {"gMgrid", ":graph:", "colorMgrid", "000000"},
    {"gFrame", ":graph:", "colorFrame", "000000"},
    {"gArrow", ":graph:", "colorArrow", "ff0220"},
    {"gVrule", ":graph:", "colorVrule", "ff0000"},
    {"gValue1", ":graph:", "color1", "00cc00"},
    {"gValue2", ":graph:", "color2", "0000ff"},
    {"gValue3", ":graph:", "color3", "ffaa00"},
    {"gValue4", ":graph:", "color4", "ff00ff"},
    {"gMaxValue1", ":graph:", "color1max", "077727"},
    {"gMaxValue2", ":graph:", "color2max", "077c77"},
    {"bBorder", ":bar:", "colorBorder", "000000"},
    {"bCPU", ":bar:", "colorCPU", "0000ff:8fffff:90:ffff00:8fffff:95:ff0000:ffc0c0"},
    {"bMem", ":bar:", "colorMem", "0000ff:8fffff:98:ffff00:8fffff:99:ff0000:ffc0c0"},
    {"bSwap", ":bar:", "colorSwap", "0000ff:8fffff:80:ffff00:8fffff:90:ff0000:ffc0c0"},
    {"bFS", ":bar:", "colorFS", "0000ff:8fffff:90:ffff00:8fffff:95:ff0000:ffc0c0"},
    {"bDBsize", ":bar:", "colorDBsize", "0000ff:8fffff:97:ffff00:8fffff:99:ff0000:ffc0c0"},
    {"bDBhits", ":bar:", "colorDBhits", "ff0000:ffc0c0:90:ffff00:8fffff:95:0000ff:8fffff"},
    {"bDBbufs", ":bar:", "colorDBbufs", "ff0000:ffc0c0:75:ffff00:8fffff:80:0000ff:8fffff"},
    {"bDBlocks", ":bar:", "colorDBlocks", "0000ff:8fffff:90:ffff00:8fffff:95:ff0000:ffc0c0"},
    {"bAPW", ":bar:", "colorAPW", "ff0000:ffc0c0:50:ffff00:8fffff:75:0000ff:8fffff"},
    {"bBIW", ":bar:", "colorBIW", "ff0000:ffc0c0:75:ffff00:8fffff:90:0000ff:8fffff"},
    {"bAIW", ":bar:", "colorAIW", "ff0000:ffc0c0:75:ffff00:8fffff:90:0000ff:8fffff"},
};

// A key of kColourSettings, checked when the program is compiled: a
// misspelt key does not build, where a lookup by text would give "".
class ColourKey {
 public:
  consteval ColourKey(const char* key) : key_(key) {  // NOLINT: implicit on purpose
    bool known = false;
    for (const ColourSetting& c : kColourSettings) {
      if (std::string_view(c.key) == key) known = true;
      if (!known) ++index_;
    }
    if (!known) throw "not a colour setting";
  }
  const char* key() const { return key_; }
  std::size_t index() const { return index_; }

 private:
  const char* key_;
  std::size_t index_ = 0;
};

// The value of each colour setting, in the order of kColourSettings: a
// request fills them with no lookup table of its own to build.
class Colours {
 public:
  static constexpr std::size_t kCount = std::size(kColourSettings);
  std::string& operator[](ColourKey key) { return values_[key.index()]; }
  const std::string& at(ColourKey key) const { return values_[key.index()]; }
  // By the position of its row in kColourSettings.
  std::string& by_row(std::size_t row) { return values_.at(row); }
  static constexpr std::size_t size() { return kCount; }

 private:
  std::array<std::string, kCount> values_;
};

}  // namespace tq::show
