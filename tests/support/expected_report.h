// The report texts the tests expect the station to write, as the operator
// reads them (UTF-8, "\r\n" ends a line). Written out here, literally and
// once, for the sequence, runner and window tests: they say what the station
// must write, so they are never taken from the code under test.
#pragma once

#include <string>
#include <vector>

namespace quillfen::testing::expected {

const char *const HEADINGS[7] = {
    "1.USB测试（测试USB是否能够联通）\r\n",
    "2.IC基本数据读取测试（判断是否IC焊接正常，IC的基本参数是否正确）\r\n",
    "3.IC寄存器读写测试（判断IC的客户自定义寄存器读写是否正常）\r\n",
    "4.电源测试（测试IC电源是否正常）\r\n",
    "5.短路测试（测试IC焊接是否短路）\r\n",
    "6.rawdata读取测试（判断所有rawdata是否在范围内）\r\n",
    "7.信号变化读取（手指触摸，看所有的格子能否通过）\r\n",
};
const char *const PASS_LINES[7] = {
    "1.USB测试:通过\r\n\r\n",         "2.IC基本数据读取测试:通过\r\n\r\n",
    "3.IC寄存器读写测试:通过\r\n\r\n", "4.电源测试:通过\r\n\r\n",
    "5.短路测试:通过\r\n\r\n",        "6.rawdata读取测试:通过\r\n\r\n",
    "7.信号变化读取:通过\r\n\r\n",
};
const char *const FAIL_LINES[7] = {
    "1.USB测试:失败\r\n\r\n",         "2.IC基本数据读取测试:失败\r\n\r\n",
    "3.IC寄存器读写测试:失败\r\n\r\n", "4.电源测试:失败\r\n\r\n",
    "5.短路测试:失败\r\n\r\n",        "6.rawdata读取测试:失败\r\n\r\n",
    "7.信号变化读取:失败\r\n\r\n",
};
const char *const ADVICE_HEADER = "维修建议按检查优先顺序排列如下：\r\n";
const char *const VERDICT = "\r\n\r\n此块板子是好的，可以出货！\r\n\r\n";
const char *const NOTICE = "\r\n\r\n强制取消测试！\r\n\r\n";

const std::vector<std::string> USB_ADVICE = {
    "->1：请检查USB数据线是否连接好。\r\n",
    "->2：请检查USB座子是否焊接好(元件P1)。\r\n",
    "->3：请检查USB数据相关R2,R3电阻是否焊接好。\r\n",
    "->4：请检查USB电源相关L2,R4,R5是否正常导通。\r\n",
    "->5：请检查D102（SS14）二极管极性是否正确。\r\n",
    "->6：请检查底板的三路电源供电是否都是3.3V（U1,U2,U3）。\r\n",
    "->7：请检查核心板的晶振是否起振(Y1)。\r\n",
    "->8：请检查核心板的晶振匹配电容是否正确(C18,C19)。\r\n",
};
const std::vector<std::string> IC_ADVICE = {
    "->1：请检查核心板U1邦定是否正常。\r\n",
    "->2：请检查核心板U4贴在主板上四边焊接是否正常。\r\n",
};
const std::vector<std::string> POWER_ADVICE = {
    "->1：请检查底板的三路电源供电是否都是3.3V（U1,U2,U3）。\r\n",
    "->2：请检查核心板U1邦定是否正常。\r\n",
    "->3：请检查核心板U4贴在主板上四边焊接是否正常。\r\n",
};
// Test 5's advice after a first line that names the short (or is empty).
inline std::vector<std::string> short_advice(const std::string &first) {
    return {first + "\r\n", "->2：请检查核心板U1邦定是否正常。\r\n",
            "->3：请检查核心板U4贴在主板上四边焊接是否正常。\r\n"};
}

}  // namespace quillfen::testing::expected
