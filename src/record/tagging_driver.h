// The tagging driver: decides whether the product of a transaction gets a
// software identification tag, gathers its values and drives the tagging
// operations.
#ifndef VEX_RECORD_TAGGING_DRIVER_H
#define VEX_RECORD_TAGGING_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "record/licensing_state.h"
#include "record/tagging_api.h"

namespace record {

// One run for the payload: opens and releases a PCD handle of its own. Only
// the product's driver payload tags, unless its licensing code's subdomain
// switches tagging off.
void RunISOTagging(const std::string& payloadCode, TaggingApi& tagging, LicensingStateSource& licensing);

// True for the values of "ISO_TAGGING_DISABLED" that switch tagging off:
// exactly "true", "True" or "1".
bool TaggingDisabled(const std::string& value);

// "KEEL_APP", or "KEEL_APP_" and the number (its text cut to 9 characters)
// when the number is greater than 0.
std::string ProductNameKey(int32_t productNumber);

// Major part: the text before the first "."; minor part: everything after
// it, when anything follows.
void SplitVersion(const std::string& version, std::string* major, std::string* minor);

// The tag's locale: "" without a language description, "MUL" for the kinds
// 1 and 2 and where the lookup gives "ot_OT", else the lookup's name. The
// driver looks up through VEX2Impl::SetLocales, which logs; tools that
// forecast a tag through LocaleOfLanguage.
typedef void (*LocaleLookup)(const LanguageDescription& language, char* locale, size_t size);
std::string ProductLocale(const ProductLicensingState& state, LocaleLookup lookup);

}  // namespace record

#endif  // VEX_RECORD_TAGGING_DRIVER_H
