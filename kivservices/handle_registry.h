// The live handles of the library. Every create call registers its object
// here and hands out its address; every other entry point looks the handle up,
// so a null, released or foreign handle answers a failure instead of crashing.
#ifndef KIVSERVICES_HANDLE_REGISTRY_H
#define KIVSERVICES_HANDLE_REGISTRY_H

#include <memory>

#include "kiv/kivservices_api.h"

namespace kiv {

// Base of every object a handle stands for.
class ServiceObject {
public:
    virtual ~ServiceObject();
};

class LoggingService;

// Registers the object and answers its handle (null when object is null).
KIVHandle RegisterHandle(std::shared_ptr<ServiceObject> object);

// The object of a live handle, or null.
std::shared_ptr<ServiceObject> FindHandle(KIVHandle handle);

// Forgets the handle; the object goes when its last holder lets go (a logger
// added to a service lives on in the service). False for an unknown handle.
bool ReleaseHandle(KIVHandle handle);

// The most recently created logging service that is not released, or null.
std::shared_ptr<LoggingService> MostRecentLoggingService();

}  // namespace kiv

#endif  // KIVSERVICES_HANDLE_REGISTRY_H
