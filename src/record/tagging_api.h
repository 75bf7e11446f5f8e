// The four tagging operations as the tagging driver calls them. The driver
// takes them through this interface so that a test can record the calls;
// SWTagApi is the real one.
#ifndef VEX_RECORD_TAGGING_API_H
#define VEX_RECORD_TAGGING_API_H

#include <stdint.h>

namespace record {

class TaggingApi {
public:
    virtual ~TaggingApi() = default;
    virtual uint16_t Start(const char* productName, const char* licensingCode, const char* locale) = 0;
    virtual uint16_t SetValue(int code, const char* value) = 0;
    virtual uint16_t Write() = 0;
    virtual uint16_t End() = 0;
};

// Calls swtag_start, swtag_set_value, swtag_write and swtag_end.
class SWTagApi : public TaggingApi {
public:
    uint16_t Start(const char* productName, const char* licensingCode, const char* locale) override;
    uint16_t SetValue(int code, const char* value) override;
    uint16_t Write() override;
    uint16_t End() override;
};

}  // namespace record

#endif  // VEX_RECORD_TAGGING_API_H
