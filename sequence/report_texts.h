// Report texts shared by the runner and the tests (UTF-8; "\r\n" ends a line).
#pragma once

namespace quillfen {

// The first line of every repair-advice block.
constexpr const char *ADVICE_HEADER = "维修建议按检查优先顺序排列如下：\r\n";

constexpr const char *REPORT_HEADER_FORMAT =
    "[此次样品测试时间是: %04d年%02d月%02d日 - %02d时%02d分%02d秒]\r\n\r\n";
constexpr const char *REPORT_VERDICT = "\r\n\r\n此块板子是好的，可以出货！\r\n\r\n";
constexpr const char *REPORT_FORCED_STOP = "\r\n\r\n强制取消测试！\r\n\r\n";

}  // namespace quillfen
