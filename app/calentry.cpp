/*
 * Binds the calibration entry to clx number conversions: FloatToStr writes field values,
 * StrToFloat reads them.
 */
#include "app/calentry.h"

#include "platform/clx/clx.h"

namespace {

// Text that does not convert gives no value instead of an exception.
std::optional<double> fieldValue(const std::string& text) {
    try {
        return clx::StrToFloat(text);
    } catch (const clx::EConvertError&) {
        return std::nullopt;
    }
}

}  // namespace

CalEntry::CalEntry(const std::string& model, VRELDAQType& daq, CalFlags& flags)
    : CalibrationEntry(model, daq, flags, EntryNumbers{clx::FloatToStr, fieldValue}) {}
