#include "record/product_locale_table.h"

namespace record {

// Some codes appear twice with the same name; lookups take the last match.
const LocaleRow kProductLocaleTable[kProductLocaleCount] = {
    {{0, 0}, "en_US"},  {{1, 0}, "fr_FR"},  {{2, 0}, "de_DE"},  {{3, 0}, "ja_JP"},        {{4, 0}, "da_DK"},
    {{5, 0}, "nl_NL"},  {{6, 0}, "fi_FI"},  {{7, 0}, "it_IT"},  {{8, 0}, "nb_NO"},        {{9, 0}, "es_ES"},
    {{10, 0}, "sv_SE"}, {{11, 0}, "pt_BR"}, {{12, 0}, "ko_KR"}, {{13, 0}, "zh_CN"},       {{14, 0}, "zh_TW"},
    {{15, 0}, "ar_AE"}, {{16, 0}, "cs_CZ"}, {{17, 0}, "el_GR"}, {{18, 0}, "he_IL"},       {{19, 0}, "hu_HU"},
    {{20, 0}, "pl_PL"}, {{21, 0}, "ru_RU"}, {{22, 0}, "th_TH"}, {{23, 0}, "tr_TR"},       {{24, 0}, "vi_VN"},
    {{25, 0}, "en_GB"}, {{26, 0}, "fr_CA"}, {{27, 0}, "es_LA"}, {{28, 0}, "bg_BG"},       {{29, 0}, "lv_LV"},
    {{30, 0}, "et_EE"}, {{31, 0}, "hr_HR"}, {{32, 0}, "ro_RO"}, {{33, 0}, "sl_SI"},       {{34, 0}, "sk_SK"},
    {{35, 0}, "en_XM"}, {{36, 0}, "fr_XM"}, {{37, 0}, "en_XC"}, {{38, 0}, "sq_AL"},       {{39, 0}, "ar_SA"},
    {{40, 0}, "be_BY"}, {{41, 0}, "ca_ES"}, {{42, 0}, "hi_IN"}, {{43, 0}, "is_IS"},       {{44, 0}, "lt_LT"},
    {{45, 0}, "mk_MK"}, {{46, 0}, "nn_NO"}, {{47, 0}, "nb_NO"}, {{48, 0}, "pt_PT"},       {{49, 0}, "sh_YU"},
    {{50, 0}, "uk_UA"}, {{25, 0}, "en_GB"}, {{13, 0}, "zh_CN"}, {{14, 0}, "zh_TW"},       {{1, 0}, "fr_FR"},
    {{2, 0}, "de_DE"},  {{7, 0}, "it_IT"},  {{9, 0}, "es_ES"},  {{51, 0}, "sr_YU"},       {{52, 0}, "kk_KZ"},
    {{53, 0}, "az_AZ"}, {{54, 0}, "es_MX"}, {{55, 0}, "fr_AE"}, {{254, 0}, "ln_DEFAULT"}, {{255, 0}, "ot_OT"},
};

}  // namespace record
