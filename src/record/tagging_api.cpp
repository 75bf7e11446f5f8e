/*
 * Passes each tagging call straight to the swtag function for that step and returns its 16-bit
 * result unchanged, so checking results and ordering the calls stay with the caller.
 */
#include "record/tagging_api.h"

#include "swtag/swtag.h"

using swtag::swtag_end;
using swtag::swtag_set_value;
using swtag::swtag_start;
using swtag::swtag_write;

namespace record {

uint16_t SWTagApi::Start(const char* productName, const char* licensingCode, const char* locale) {
    return swtag_start(productName, licensingCode, locale);
}

uint16_t SWTagApi::SetValue(int code, const char* value) { return swtag_set_value(code, value); }

uint16_t SWTagApi::Write() { return swtag_write(); }

uint16_t SWTagApi::End() { return swtag_end(); }

}  // namespace record
