// Tests 1 and 2: a fresh connection to the controller, and its identity.
#include "sequence/sequence.h"

#include "access/controller_kind.h"
#include "sequence/checks/repair_advice.h"

namespace quillfen {

// Every failure to connect is a finding: the bridge and its USB parts are on
// the board under test, and the advice says where to look. (A bus without
// any usable bridge is the front end's to tell before a run.)
CheckResult TestSequence::TestUsb() {
    const ResultCode result = station_.Connect();
    if (result == RESULT_OK)
        return CheckResult::Passed();
    const std::vector<std::string> advice = numbered_advice({
        "请检查USB数据线是否连接好。",
        "请检查USB座子是否焊接好(元件P1)。",
        "请检查USB数据相关R2,R3电阻是否焊接好。",
        "请检查USB电源相关L2,R4,R5是否正常导通。",
        "请检查D102（SS14）二极管极性是否正确。",
        ADVICE_SUPPLIES,
        "请检查核心板的晶振是否起振(Y1)。",
        "请检查核心板的晶振匹配电容是否正确(C18,C19)。",
    });
    CheckResult finding = CheckResult::Finding(advice, result);
    // Without a device record the bridge was never opened.
    const char *doing = station_.Device() == nullptr ? "finding and opening the bridge"
                                                   : "reading the information block";
    finding.context = access_failure(doing, result, station_.Device());
    return finding;
}

// Reads the information block test 1 has just read; no bus traffic.
CheckResult TestSequence::TestIcBasicData() {
    const InfoBlock *info = station_.Device() != nullptr ? station_.Device()->info : nullptr;
    // Any difference gives the same finding; the measurements say which.
    const bool mismatch = info == nullptr || info->family_id != CONTROLLER_FAMILY ||
                          !is_controller_variant(info->variant_id) ||
                          info->matrix_x_size != MATRIX_X_LINES ||
                          info->matrix_y_size != MATRIX_Y_LINES;
    if (info != nullptr) {
        Measure("identity.family", info->family_id, "", CONTROLLER_FAMILY, CONTROLLER_FAMILY);
        Measure("identity.variant", info->variant_id);
        Measure("identity.version", info->version);
        Measure("identity.build", info->build);
        Measure("identity.matrix_x", info->matrix_x_size, "", MATRIX_X_LINES, MATRIX_X_LINES);
        Measure("identity.matrix_y", info->matrix_y_size, "", MATRIX_Y_LINES, MATRIX_Y_LINES);
    }
    if (!mismatch)
        return CheckResult::Passed();
    CheckResult finding = CheckResult::Finding(controller_chip_advice());
    finding.mismatch = true;
    return finding;
}

}  // namespace quillfen
