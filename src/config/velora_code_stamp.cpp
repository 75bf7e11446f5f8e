// The payload-code stamp: "veloraCode" of the first "Payload" element.
#include <tinyxml.h>

#include "config/config_document.h"
#include "config/driver_config.h"
#include "platform/platform.h"

int set_velora_code(const char* configPath, const char* payloadCode) {
    if (payloadCode == nullptr) return -1;
    TiXmlDocument doc;
    TiXmlElement* root = LoadConfigDocument(configPath, &doc);
    if (root == nullptr) return -1;

    // Found with the reader's search, so a comment reading "Payload" that
    // comes first is refused here just as the reader refuses it.
    TiXmlNode* node = root->FirstChild("Payload");
    TiXmlElement* payload = node != nullptr ? node->ToElement() : nullptr;
    if (payload == nullptr) return -1;
    payload->SetAttribute("veloraCode", payloadCode);

    // The file is replaced only once the new content is safely on disk; an
    // application.xml reached through a link is rewritten where it points.
    platform::AtomicRewrite rewrite;
    if (!rewrite.Begin(configPath, /*refuseLinks=*/false)) return -1;
    if (!doc.SaveFile(rewrite.stream())) {
        rewrite.Abandon();
        return 1;
    }
    return rewrite.Commit() ? 0 : 1;
}
