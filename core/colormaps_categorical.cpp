/*
 * Holds fixed lists of colours and looks them up by enum value, and turns such values into display
 * names and back. The enum's numeric value is the one link between the tables: it indexes kNames
 * and kPalettes alike. A new palette therefore needs the same slot in the enum, in both tables and
 * in the header's describe(), and the count raised to match.
 */
#include "core/colormaps_categorical.hpp"

namespace vorla {

namespace {

// Splits 0xRRGGBB into three bytes and divides each by 255. For example, 0xff7f0e gives 255/255 =
// 1.0, 127/255 = about 0.498 and 14/255 = about 0.055. Bits above the low 24 are masked away.
constexpr Rgba hex(std::uint32_t rgb) {
  return {static_cast<float>((rgb >> 16) & 255u) / 255.0f,
          static_cast<float>((rgb >> 8) & 255u) / 255.0f, static_cast<float>(rgb & 255u) / 255.0f,
          1.0f};
}

constexpr std::array<Rgba, 8> kAccent = {
    hex(0x7fc97f), hex(0xbeaed4), hex(0xfdc086), hex(0xffff99), hex(0x386cb0), hex(0xf0027f),
    hex(0xbf5b17), hex(0x666666)
};
constexpr std::array<Rgba, 10> kCategory10 = {
    hex(0x1f77b4), hex(0xff7f0e), hex(0x2ca02c), hex(0xd62728), hex(0x9467bd), hex(0x8c564b),
    hex(0xe377c2), hex(0x7f7f7f), hex(0xbcbd22), hex(0x17becf)
};
// Counting from 0, the even slots repeat kCategory10 in order, and each is followed by a lighter
// tint of it.
constexpr std::array<Rgba, 20> kCategory20 = {
    hex(0x1f77b4), hex(0xaec7e8), hex(0xff7f0e), hex(0xffbb78), hex(0x2ca02c), hex(0x98df8a),
    hex(0xd62728), hex(0xff9896), hex(0x9467bd), hex(0xc5b0d5), hex(0x8c564b), hex(0xc49c94),
    hex(0xe377c2), hex(0xf7b6d2), hex(0x7f7f7f), hex(0xc7c7c7), hex(0xbcbd22), hex(0xdbdb8d),
    hex(0x17becf), hex(0x9edae5)
};
// Five groups of four shades, each running from dark to light, so slots 0 to 3 belong together and
// slot 4 starts the next group.
constexpr std::array<Rgba, 20> kCategory20b = {
    hex(0x393b79), hex(0x5254a3), hex(0x6b6ecf), hex(0x9c9ede), hex(0x637939), hex(0x8ca252),
    hex(0xb5cf6b), hex(0xcedb9c), hex(0x8c6d31), hex(0xbd9e39), hex(0xe7ba52), hex(0xe7cb94),
    hex(0x843c39), hex(0xad494a), hex(0xd6616b), hex(0xe7969c), hex(0x7b4173), hex(0xa55194),
    hex(0xce6dbd), hex(0xde9ed6)
};
constexpr std::array<Rgba, 20> kCategory20c = {
    hex(0x3182bd), hex(0x6baed6), hex(0x9ecae1), hex(0xc6dbef), hex(0xe6550d), hex(0xfd8d3c),
    hex(0xfdae6b), hex(0xfdd0a2), hex(0x31a354), hex(0x74c476), hex(0xa1d99b), hex(0xc7e9c0),
    hex(0x756bb1), hex(0x9e9ac8), hex(0xbcbddc), hex(0xdadaeb), hex(0x636363), hex(0x969696),
    hex(0xbdbdbd), hex(0xd9d9d9)
};
constexpr std::array<Rgba, 10> kObservable10 = {
    hex(0x4269d0), hex(0xefb118), hex(0xff725c), hex(0x6cc5b0), hex(0x3ca951), hex(0xff8ab7),
    hex(0xa463f2), hex(0x97bbf5), hex(0x9c6b4e), hex(0x9498a0)
};
constexpr std::array<Rgba, 8> kDark2 = {
    hex(0x1b9e77), hex(0xd95f02), hex(0x7570b3), hex(0xe7298a), hex(0x66a61e), hex(0xe6ab02),
    hex(0xa6761d), hex(0x666666)
};
// Six pairs with the lighter colour first, the reverse of kCategory20.
constexpr std::array<Rgba, 12> kPaired = {
    hex(0xa6cee3), hex(0x1f78b4), hex(0xb2df8a), hex(0x33a02c), hex(0xfb9a99), hex(0xe31a1c),
    hex(0xfdbf6f), hex(0xff7f00), hex(0xcab2d6), hex(0x6a3d9a), hex(0xffff99), hex(0xb15928)
};
constexpr std::array<Rgba, 9> kPastel1 = {
    hex(0xfbb4ae), hex(0xb3cde3), hex(0xccebc5), hex(0xdecbe4), hex(0xfed9a6), hex(0xffffcc),
    hex(0xe5d8bd), hex(0xfddaec), hex(0xf2f2f2)
};
constexpr std::array<Rgba, 8> kPastel2 = {
    hex(0xb3e2cd), hex(0xfdcdac), hex(0xcbd5e8), hex(0xf4cae4), hex(0xe6f5c9), hex(0xfff2ae),
    hex(0xf1e2cc), hex(0xcccccc)
};
constexpr std::array<Rgba, 9> kSet1 = {
    hex(0xe41a1c), hex(0x377eb8), hex(0x4daf4a), hex(0x984ea3), hex(0xff7f00), hex(0xffff33),
    hex(0xa65628), hex(0xf781bf), hex(0x999999)
};
constexpr std::array<Rgba, 8> kSet2 = {
    hex(0x66c2a5), hex(0xfc8d62), hex(0x8da0cb), hex(0xe78ac3), hex(0xa6d854), hex(0xffd92f),
    hex(0xe5c494), hex(0xb3b3b3)
};
constexpr std::array<Rgba, 12> kSet3 = {
    hex(0x8dd3c7), hex(0xffffb3), hex(0xbebada), hex(0xfb8072), hex(0x80b1d3), hex(0xfdb462),
    hex(0xb3de69), hex(0xfccde5), hex(0xd9d9d9), hex(0xbc80bd), hex(0xccebc5), hex(0xffed6f)
};
constexpr std::array<Rgba, 10> kTableau10 = {
    hex(0x4c78a8), hex(0xf58518), hex(0xe45756), hex(0x72b7b2), hex(0x54a24b), hex(0xeeca3b),
    hex(0xb279a2), hex(0xff9da6), hex(0x9d755d), hex(0xbab0ac)
};
constexpr std::array<Rgba, 20> kTableau20 = {
    hex(0x4c78a8), hex(0x9ecae9), hex(0xf58518), hex(0xffbf79), hex(0x54a24b), hex(0x88d27a),
    hex(0xb79a20), hex(0xf2cf5b), hex(0x439894), hex(0x83bcb6), hex(0xe45756), hex(0xff9d98),
    hex(0x79706e), hex(0xbab0ac), hex(0xd67195), hex(0xfcbfd2), hex(0xb279a2), hex(0xd6a5c9),
    hex(0x9e765f), hex(0xd8b5a5)
};

// Slot i must name the enumerator whose value is i. A list that is too short still compiles and
// leaves empty names at the end.
constexpr std::array<std::string_view, kCategoricalColormapCount> kNames = {
    "Accent",
    "Category10",
    "Category20",
    "Category20b",
    "Category20c",
    "Observable10",
    "Dark2",
    "Paired",
    "Pastel1",
    "Pastel2",
    "Set1",
    "Set2",
    "Set3",
    "Tableau10",
    "Tableau20",};

// Spans let palettes of 8 to 20 colours share one table, each entry carrying its own length. The
// order must follow the enum, not the order of size or name.
const std::array<std::span<const Rgba>, kCategoricalColormapCount> kPalettes = {
    kAccent,
    kCategory10,
    kCategory20,
    kCategory20b,
    kCategory20c,
    kObservable10,
    kDark2,
    kPaired,
    kPastel1,
    kPastel2,
    kSet1,
    kSet2,
    kSet3,
    kTableau10,
    kTableau20,};

}  // namespace

std::string_view categorical_colormap_name(CategoricalColormap c) {
  return kNames[static_cast<std::size_t>(c)];
}

// The whole text must match, case included: "Set2" gives the enumerator with value 11, "set2"
// gives no value.
std::optional<CategoricalColormap> categorical_colormap_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<CategoricalColormap>(i);
  return std::nullopt;
}

// The index is not range-checked, so c must be a declared enumerator. Lengths differ, so a caller
// cycling through colours has to wrap on the span's own size.
std::span<const Rgba> palette(CategoricalColormap c) {
  return kPalettes[static_cast<std::size_t>(c)];
}

}  // namespace vorla
