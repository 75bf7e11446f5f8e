// The tagging API. One run at a time per process: swtag_start opens the
// tagging log and makes the run's record, swtag_write creates or refreshes
// the tag file, swtag_end drops the record and closes the log.
#include "swtag/swtag.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "swtag/access_rights.h"
#include "swtag/sw_tag_record.h"
#include "swtag/tag_directory.h"
#include "swtag/tagging_log.h"

#ifndef VEX_MAKER_NAME
#error "VEX_MAKER_NAME must be defined by the build"
#endif
#ifndef VEX_MAKER_WEB
#error "VEX_MAKER_WEB must be defined by the build"
#endif

namespace swtag {

namespace {

const char kManufacturerGuid[] = "C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE";
const char kTagExtension[] = ".swtag";

struct SWTagRun {
    bool active = false;
    std::unique_ptr<SWTagRecord> record;
};

SWTagRun& Run() {
    static SWTagRun run;
    return run;
}

const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

bool HasNonBlank(const char* text) {
    if (text == nullptr) return false;
    for (; *text != '\0'; ++text) {
        if (*text != ' ') return true;
    }
    return false;
}

// A name from the product database that becomes part of a file name in a
// directory everyone can write: it must stay a single plain name.
bool IsSafeName(const char* text) {
    if (text == nullptr) return true;
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return false;
    }
    return true;
}

bool Append(char* buffer, const char* piece) {
    return common::BoundedAppend(buffer, piece, common::kPathBufferSize, common::kPathBufferSize);
}

// The file names of the record's tag: both paths, built in place, and the
// unique id. False when one of them does not fit its buffer.
bool BuildNames(SWTagRecord* record, const char* productName, const char* licensingCode, const char* locale,
                std::string* uniqueId) {
    char id[common::kPathBufferSize];
    id[0] = '\0';
    const bool withLocale = locale != nullptr && locale[0] != '\0';
    if (!Append(id, licensingCode) || (withLocale && (!Append(id, "-") || !Append(id, locale)))) return false;
    char* tag = record->mTagPath;
    char* previous = record->mPreviousPath;
    if (!Append(tag, platform::kPathSeparator)) return false;
    if (!common::BoundedCopy(previous, tag, common::kPathBufferSize, common::kPathBufferSize)) return false;
    if (!Append(previous, productName) || !Append(previous, "-") || !Append(previous, licensingCode) ||
        !Append(previous, kTagExtension))
        return false;
    if (!Append(tag, productName) || !Append(tag, "-") || !Append(tag, id) || !Append(tag, kTagExtension))
        return false;
    *uniqueId = id;
    return true;
}

// Loads the tag file at the record's tag path and reads it into the record.
void LoadExistingTag(SWTagRecord* record) {
    TaggingLogWrite("%s: %s: Reading existing %s file\n", "SWTAG", "_info_", record->mTagPath);
    std::string bytes;
    // Never through a link: the directory is writable by everyone. A file
    // too large to be a tag is not read at all; it is replaced like any
    // other that cannot be loaded.
    if (!platform::ReadWholeFile(record->mTagPath, false, &bytes, TagDocument::kMaxFileBytes)) return;
    if (!record->mDocument.LoadBytes(bytes)) return;
    record->ReadDocument();
}

// Replaces the file at path by the bytes, atomically: until the rename the
// previous file stays whole. beforeRename, when given, sees the new file
// before it takes the name.
bool SaveFile(const char* path, const std::string& bytes,
              const platform::AtomicRewrite::BeforeRename& beforeRename = nullptr) {
    platform::AtomicRewrite rewrite;
    if (!rewrite.Begin(path, true)) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), rewrite.stream()) != bytes.size()) return false;
    return rewrite.Commit(beforeRename);
}

void UpdateExistingTag(SWTagRecord* record) {
    record->CompleteDocument();
    record->UpdateDocument();
    if (!record->mChanged || !record->mDocument.HasRoot()) return;
    std::string bytes;
    if (record->mDocument.SaveBytes(&bytes)) SaveFile(record->mTagPath, bytes);
    TaggingLogWrite("%s: %s: Updated existing %s file\n", "SWTAG", "_info_", record->mTagPath);
}

void CreateNewTag(SWTagRecord* record) {
    const std::string text = record->ComposeNewTag();
    TagDocument check;
    if (!check.Parse(text)) {
        TaggingLogWrite("%s: %s: Tag file not well formed.\n", "SWTAG", "_info_");
        return;
    }
    const char* path = record->mTagPath;
    const bool existed = platform::EntryExists(path);
    int replaced = 0;
    // A link is removed, never written through; a file is replaced whole.
    if (existed && platform::IsSymbolicLink(path)) replaced = platform::RemoveFile(path) ? 0 : -1;
    // The new file gets its rights while only this process knows it: set
    // after the rename, by name, they could land on whatever was swapped in.
    AccessRightsOutcome rights = MissingFileOutcome();
    const bool saved = SaveFile(path, text, [&rights](std::FILE* file) { rights = SetAccessRights(file); });
    if (existed && replaced == 0 && !saved) replaced = -1;
    if (existed) {
        TaggingLogWrite("%s: %s: Unlinking existing %s file, ret = %d on Create New Tag File.\n", "SWTAG",
                        "_info_", path, replaced);
    }
    LogAccessRights(path, rights);
    TaggingLogWrite("%s: %s: Created new %s file.\n", "SWTAG", "_info_", path);
}

uint16_t Start(const char* productName, const char* licensingCode, const char* locale) {
    SWTagRun& run = Run();
    run.active = false;
    run.record.reset();

    OpenTaggingLog();
    TaggingLogWrite("%s: %s: ==========================================\n", "SWTAG", "_info_");
    TaggingLogWrite("%s: %s: Start SWTAGGING productName=%s; licensingCode=%s; locale=%s; caller=%u\n",
                    "SWTAG", "_info_", Shown(productName), Shown(licensingCode), Shown(locale), 0u);

    if (!HasNonBlank(productName) || !HasNonBlank(licensingCode)) return SWTAG_INVALID_ARGUMENT;
    if (!IsSafeName(productName) || !IsSafeName(licensingCode) || !IsSafeName(locale))
        return SWTAG_INVALID_ARGUMENT;

    std::unique_ptr<SWTagRecord> record(new SWTagRecord());
    record->mDirectoryReady =
        PrepareTagDirectory(record->mTagPath, sizeof record->mTagPath, &record->mHeldFolders);
    if (!record->mDirectoryReady) {
        TaggingLogWrite(
            "%s: %s: Either ISO Path was not found or could not be created. No ISO tag files will "
            "be generated.\n",
            "SWTAG", "_info_");
        return SWTAG_NO_TAG_DIRECTORY;
    }
    std::string uniqueId;
    if (!BuildNames(record.get(), productName, licensingCode, locale, &uniqueId))
        return SWTAG_INVALID_ARGUMENT;

    record->mExistingTagLoaded = false;
    record->mChanged = false;
    const bool withLocale = locale != nullptr && locale[0] != '\0';
    if (platform::EntryExists(record->mTagPath)) {
        LoadExistingTag(record.get());
    } else if (withLocale && platform::EntryExists(record->mPreviousPath)) {
        TaggingLogWrite("%s: %s: Old File %s file\n", "SWTAG", "_info_", record->mPreviousPath);
        TaggingLogWrite("%s: %s: New File %s file\n", "SWTAG", "_info_", record->mTagPath);
        // A rename moves a link itself; the load below refuses to read one.
        platform::RenameFile(record->mPreviousPath, record->mTagPath);
        LoadExistingTag(record.get());
    }

    record->mManufacturerDomain = VEX_MAKER_WEB;
    record->mProductTitle = productName;
    record->mUniqueId = uniqueId;
    record->mManufacturerName = VEX_MAKER_NAME;
    record->mManufacturerGuid = kManufacturerGuid;

    run.record = std::move(record);
    run.active = true;
    return SWTAG_OK;
}

uint16_t SetValue(int code, const char* value) {
    SWTagRun& run = Run();
    if (!run.active) return SWTAG_NOT_STARTED;
    if (value == nullptr) return SWTAG_INVALID_ARGUMENT;
    return run.record->SetValue(code, value) ? SWTAG_OK : SWTAG_INVALID_ARGUMENT;
}

uint16_t Write() {
    SWTagRun& run = Run();
    if (!run.active) return SWTAG_NOT_STARTED;
    SWTagRecord* record = run.record.get();
    if (!record->CheckMandatory() || !record->CheckForms()) return SWTAG_OK;
    if (record->mExistingTagLoaded) UpdateExistingTag(record);
    else CreateNewTag(record);
    return SWTAG_OK;
}

uint16_t End() {
    SWTagRun& run = Run();
    const uint16_t result = run.active ? SWTAG_OK : SWTAG_NOT_STARTED;
    run.record.reset();
    run.active = false;
    TaggingLogWrite("%s: %s: End SWTAGGING\n", "SWTAG", "_info_");
    TaggingLogWrite("%s: %s: ==========================================\n\n\n", "SWTAG", "_info_");
    CloseTaggingLog();
    return result;
}

}  // namespace

// The barriers: no exception leaves the tagging API.
uint16_t swtag_start(const char* productName, const char* licensingCode, const char* locale) {
    try {
        return swtag::Start(productName, licensingCode, locale);
    } catch (...) {
        return SWTAG_INVALID_ARGUMENT;
    }
}

uint16_t swtag_set_value(int code, const char* value) {
    try {
        return swtag::SetValue(code, value);
    } catch (...) {
        return SWTAG_INVALID_ARGUMENT;
    }
}

uint16_t swtag_write() {
    try {
        return swtag::Write();
    } catch (...) {
        return SWTAG_OK;
    }
}

uint16_t swtag_end() {
    try {
        return swtag::End();
    } catch (...) {
        swtag::CloseTaggingLog();
        return SWTAG_OK;
    }
}

}  // namespace swtag
