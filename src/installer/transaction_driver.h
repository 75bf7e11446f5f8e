// Where the transaction driver gets its install session and product record.
// Its tests give it their own, which fail or throw on demand, to reach the
// driver's exception barriers; nothing else changes what it makes.
#ifndef VEX_INSTALLER_TRANSACTION_DRIVER_H
#define VEX_INSTALLER_TRANSACTION_DRIVER_H

#include "record/product_record.h"
#include "session/install_session.h"

namespace installer {

struct DriverObjects {
    session::KIVConfigImpl* (*newSession)();
    record::VEX2Impl* (*newRecord)();
};

// A null function stands for the real object.
void SetDriverObjects(const DriverObjects& objects);

}  // namespace installer

#endif  // VEX_INSTALLER_TRANSACTION_DRIVER_H
