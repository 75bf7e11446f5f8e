// A transaction whose store directory moves away under it: on Windows a
// directory holding open files cannot be renamed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "e2e/transaction_products.h"
#include "kiv/kivservices_api.h"
#include "support/exports.h"
#include "support/store.h"

namespace {

using testsupport::ListStore;
using testsupport::VexExports;
using transactiontest::EnvDir;
using transactiontest::Installer;
using transactiontest::kPayload;
using transactiontest::MakeProduct;
using transactiontest::Product;
using transactiontest::Transaction;

TEST_F(Transaction, AStoreDirectoryRenamedDuringTheInstallFailsTheCommit) {
    const Product product = MakeProduct();
    const std::string store = EnvDir("KIV_PCD_DIR"), moved = store + ".moved";
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  const char* codes[] = {"CLE-A", nullptr};
                  ASSERT_EQ(0, vex.beginInstall(nullptr, kPayload, product.config.c_str(), nullptr,
                                                "Demo Product", codes, "MEDIA-1"));
                  EXPECT_EQ(0, vex.setPayloadOverride("EXTRA", "K1", "v", 1));
                  // The session and the product record opened the store at the begin.
                  ASSERT_EQ(0, ::rename(store.c_str(), moved.c_str()));
                  EXPECT_EQ(10, vex.commitInstall());
              }));
    // The session's write was refused, not committed into the moved file.
    for (const std::string& dir : {store, moved}) {
        ::setenv("KIV_PCD_DIR", dir.c_str(), 1);
        EXPECT_EQ(0u, ListStore().count({kMasterPCD, "EXTRA", "K1"})) << dir;
    }
}

}  // namespace
