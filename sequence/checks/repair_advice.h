// The repair-advice lines more than one check writes, and how a block's
// lines are numbered: line n reads "->n：" + its text + "\r\n".
#pragma once

#include <string>
#include <vector>

namespace quillfen {

constexpr const char *ADVICE_SUPPLIES = "请检查底板的三路电源供电是否都是3.3V（U1,U2,U3）。";
constexpr const char *ADVICE_U1_BONDING = "请检查核心板U1邦定是否正常。";
constexpr const char *ADVICE_U4_SOLDERING = "请检查核心板U4贴在主板上四边焊接是否正常。";

// The texts as the lines of an advice block, numbered from 1. An empty text
// stays an empty line, without its number.
inline std::vector<std::string> numbered_advice(const std::vector<std::string> &texts) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string number = "->" + std::to_string(i + 1) + "：";
        lines.push_back(texts[i].empty() ? "\r\n" : number + texts[i] + "\r\n");
    }
    return lines;
}

// The advice for a controller that answers but answers wrongly: the texts
// given first, then U1's bonding and U4's soldering.
inline std::vector<std::string> controller_chip_advice(std::vector<std::string> first = {}) {
    first.push_back(ADVICE_U1_BONDING);
    first.push_back(ADVICE_U4_SOLDERING);
    return numbered_advice(first);
}

}  // namespace quillfen
