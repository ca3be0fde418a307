/*
 * Runs the cloud service over HTTPS with throwaway certificates made by the openssl command, and
 * checks which authority lets the client through. The fixture writes its certificate files first
 * and then runs the base set-up, because the server arguments and the client options refer to
 * those files. The test makes two requests that succeed, then tries the same service under other
 * trust settings and expects the count of received requests to stay where it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "cloud/client.h"
#include "cloud_fixture.h"
#include "common/http.h"

namespace orvo::test {
namespace {

// Makes `{name}.pem`/`{name}.key`: a certificate authority of its own, valid for this run.
void make_authority(std::filesystem::path const& dir, std::string_view name) {
    // -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase. CA:TRUE
    // and keyCertSign are what permit this certificate to sign others.
    auto command = fmt::format(
        "cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {}.key -out {}.pem"
        " -days 2 -subj '/CN=Orvo test authority {}' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1",
        dir.string(), name, name, name);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Makes `server.pem`/`server.key`, a certificate for 127.0.0.1 signed by the authority `ca`.
void make_server_certificate(std::filesystem::path const& dir) {
    write_text(dir / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\n");
    // Signing reads ca.pem and ca.key from the same directory, so the authority "ca" must exist
    // before this runs.
    auto command = fmt::format(
        "cd '{}' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
        " -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && openssl x509 -req -in server.csr -CA ca.pem"
        " -CAkey ca.key -set_serial 2 -days 2 -extfile server.ext -out server.pem >/dev/null 2>&1",
        dir.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The service over HTTPS, its certificate issued by an authority made at the start of the test, which the
// cloud client is given in place of the system's store.
class CloudOverTls : public CloudFixture {
protected:
    void SetUp() override {
        tls_ = dir_ / "tls";
        std::filesystem::create_directories(tls_);
        // An ASSERT inside a helper leaves just that helper; the wrapper makes SetUp stop too,
        // before a server starts without its files.
        ASSERT_NO_FATAL_FAILURE(make_authority(tls_, "ca"));
        ASSERT_NO_FATAL_FAILURE(make_authority(tls_, "other"));
        ASSERT_NO_FATAL_FAILURE(make_server_certificate(tls_));
        CloudFixture::SetUp();
    }
    std::vector<std::string> server_args() override {
        return {"--cert", (tls_ / "server.pem").string(), "--key", (tls_ / "server.key").string()};
    }
    std::string_view scheme() const override { return "https"; }
    void adjust(cloud::CloudOptions& options) override { options.trusted_ca_pem = storage_text(tls_ / "ca.pem"); }

    std::filesystem::path tls_;
};

TEST_F(CloudOverTls, TheServiceIsReachedOnlyThroughTheAuthorityTheClientTrusts) {
    auto token = cloud::ensure_account(app());
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "orvo_test_1");
    auto saved = cloud::send_authorized(app(), "PUT", "/v1/account/auto-topup", json{{"enabled", true}});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ((*saved)["received"]["enabled"], true);
    // One request created the account, the other is the PUT.
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests().back()["headers"]["authorization"], "Bearer orvo_test_1");

    // Neither the system's store nor another authority vouches for the service: no request reaches it.
    std::pair<std::string_view, std::string> const others[] = {{"the system's store", ""},
                                                               {"another authority", storage_text(tls_ / "other.pem")}};
    for (auto const& [name, pem] : others) {
        // A copy, so changing the authority here leaves the app's own options alone.
        auto options = cloud::options(app());
        options.trusted_ca_pem = pem;
        http::Request request;
        request.method = "POST";
        request.url = options.base_url + "/v1/register";
        request.total_limit = options.request_limit;
        auto answer = cloud::shared_client().send(request, options);
        ASSERT_FALSE(answer) << name << " let the request through";
        auto failure = cloud::network_failure(answer.error());
        EXPECT_EQ(failure.code(), "cloud_network") << name;
        // The word ties the failure to the certificate check; a server that was simply down would
        // not satisfy it.
        EXPECT_NE(failure.text().find("certificate"), std::string::npos) << name << ": " << failure.text();
    }
    EXPECT_EQ(requests().size(), 2u);
}

}  // namespace
}  // namespace orvo::test
