// An uninstall's begin when the stored configuration path names a FIFO or a
// device (POSIX: FIFOs, /dev/zero and the alarm that ends a begin that
// waits).
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/pcd_layout.h"
#include "session/install_session.h"
#include "session/session_test_util.h"
#include "vex/vex.h"

using services::kKeyKIVConfigPath;
using session::KIVConfigImpl;

namespace sessiontest {
namespace {

class InstallSessionFifoTest : public SessionTest {};

TEST_F(InstallSessionFifoTest, UninstallInitRefusesAFifoOrDeviceAtTheStoredPathAtOnce) {
    const std::string fifo = NewDir("fifo") + "/application.xml";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        PcdSet(path.c_str(), kKeyKIVConfigPath, "PAY", kMasterPCD);
        KIVConfigImpl session;
        // A begin that waits on the FIFO or reads the device without end is ended here.
        ::alarm(1);
        EXPECT_EQ(kVexSyntaxError, session.Init("PAY", "PAY", nullptr, nullptr, 1));
        ::alarm(0);
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation Application.xml syntax error"));
    }
}

}  // namespace
}  // namespace sessiontest
