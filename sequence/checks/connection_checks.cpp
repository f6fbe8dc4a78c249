// Tests 1 and 2: a fresh connection to the controller, and its identity.
#include "sequence/sequence.h"

#include "access/controller_kind.h"
#include "sequence/checks/repair_advice.h"

namespace quillfen {

int TestSequence::TestUsb() {
    const ResultCode result = station_.Connect();
    if (result == RESULT_OK)
        return 0;
    WriteAdvice(numbered_advice({
        "请检查USB数据线是否连接好。",
        "请检查USB座子是否焊接好(元件P1)。",
        "请检查USB数据相关R2,R3电阻是否焊接好。",
        "请检查USB电源相关L2,R4,R5是否正常导通。",
        "请检查D102（SS14）二极管极性是否正确。",
        ADVICE_SUPPLIES,
        "请检查核心板的晶振是否起振(Y1)。",
        "请检查核心板的晶振匹配电容是否正确(C18,C19)。",
    }));
    return result;
}

// Reads the information block test 1 has just read; no bus traffic.
int TestSequence::TestIcBasicData() {
    const InfoBlock *info = station_.Device() != nullptr ? station_.Device()->info : nullptr;
    int result = 0;
    if (info == nullptr)
        result = MISMATCH_RESULT;
    else {
        // Every comparison is made; any mismatch gives the same result.
        if (info->family_id != CONTROLLER_FAMILY)
            result = MISMATCH_RESULT;
        if (!is_controller_variant(info->variant_id))
            result = MISMATCH_RESULT;
        if (info->matrix_x_size != MATRIX_X_LINES)
            result = MISMATCH_RESULT;
        if (info->matrix_y_size != MATRIX_Y_LINES)
            result = MISMATCH_RESULT;
    }
    if (info != nullptr) {
        Measure("identity.family", info->family_id, "", CONTROLLER_FAMILY, CONTROLLER_FAMILY);
        Measure("identity.variant", info->variant_id);
        Measure("identity.version", info->version);
        Measure("identity.build", info->build);
        Measure("identity.matrix_x", info->matrix_x_size, "", MATRIX_X_LINES, MATRIX_X_LINES);
        Measure("identity.matrix_y", info->matrix_y_size, "", MATRIX_Y_LINES, MATRIX_Y_LINES);
    }
    if (result == 0)
        return 0;
    WriteAdvice(controller_chip_advice());
    return result;
}

}  // namespace quillfen
