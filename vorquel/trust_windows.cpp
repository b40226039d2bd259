// Windows decides whom to trust: the chain the server sent is built and
// checked by the system's chain engine, with its root store, the roots it
// fetches on demand and the roots an administrator pushes. OpenSSL then
// verifies that chain up to the root Windows chose, which checks the host
// name or address (the engine's own check misses addresses under Wine), the
// dates and the security level as on every other system. Kept apart from
// the rest: wincrypt.h defines names that OpenSSL's headers use.

#include "tls.hpp"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <vector>

namespace {

std::vector<unsigned char> der_of(X509* cert)
{
    const int size = i2d_X509(cert, nullptr);
    std::vector<unsigned char> der(size > 0 ? static_cast<std::size_t>(size) : 0);
    unsigned char* out = der.data();
    if (size > 0) {
        i2d_X509(cert, &out);
    }
    return der;
}

X509* x509_of(PCCERT_CONTEXT cert)
{
    const unsigned char* in = cert->pbCertEncoded;
    return d2i_X509(nullptr, &in, static_cast<long>(cert->cbCertEncoded));
}

// OpenSSL's code for why the chain engine refused a chain, so the cause
// reads as it does on other systems.
int refusal_of(DWORD status, PCCERT_CHAIN_CONTEXT chain, X509* leaf)
{
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        return X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0 ? X509_V_ERR_CERT_NOT_YET_VALID
                                                                    : X509_V_ERR_CERT_HAS_EXPIRED;
    }
    if (status & CERT_TRUST_IS_REVOKED) {
        return X509_V_ERR_CERT_REVOKED;
    }
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    }
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN) {
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    }
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
        return chain->rgpChain[0]->cElement == 1 ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                                                 : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    }
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
        return X509_V_ERR_INVALID_PURPOSE;
    }
    return X509_V_ERR_CERT_UNTRUSTED;
}

int policy_refusal_of(DWORD error, PCCERT_CHAIN_CONTEXT chain, X509* leaf)
{
    switch (static_cast<HRESULT>(error)) {
    case CERT_E_EXPIRED:
        return refusal_of(CERT_TRUST_IS_NOT_TIME_VALID, chain, leaf);
    case CERT_E_UNTRUSTEDROOT:
        return refusal_of(CERT_TRUST_IS_UNTRUSTED_ROOT, chain, leaf);
    case CERT_E_CHAINING:
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case CERT_E_WRONG_USAGE:
        return X509_V_ERR_INVALID_PURPOSE;
    case CRYPT_E_REVOKED:
        return X509_V_ERR_CERT_REVOKED;
    case TRUST_E_CERT_SIGNATURE:
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default:
        return X509_V_ERR_CERT_UNTRUSTED;
    }
}

void free_chain(PCCERT_CHAIN_CONTEXT chain)
{
    CertFreeCertificateChain(chain);
}

void free_certificate(PCCERT_CONTEXT cert)
{
    CertFreeCertificateContext(cert);
}

void close_store(HCERTSTORE store)
{
    CertCloseStore(store, 0);
}

void free_stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}

// Builds the chain with Windows, from the leaf and what the server sent
// with it. Returns the chain, or null with `refusal` set.
std::unique_ptr<const CERT_CHAIN_CONTEXT, void (*)(PCCERT_CHAIN_CONTEXT)>
windows_chain(X509* leaf, STACK_OF(X509) * sent, int& refusal)
{
    std::unique_ptr<const CERT_CHAIN_CONTEXT, void (*)(PCCERT_CHAIN_CONTEXT)> chain(nullptr, free_chain);
    refusal = X509_V_ERR_UNSPECIFIED;
    std::unique_ptr<void, void (*)(HCERTSTORE)> extra(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr), close_store);
    if (!extra) {
        return chain;
    }
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        const auto der = der_of(sk_X509_value(sent, i));
        CertAddEncodedCertificateToStore(extra.get(), X509_ASN_ENCODING, der.data(),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    const auto leaf_der = der_of(leaf);
    std::unique_ptr<const CERT_CONTEXT, void (*)(PCCERT_CONTEXT)> leaf_cert(
        CertCreateCertificateContext(X509_ASN_ENCODING, leaf_der.data(), static_cast<DWORD>(leaf_der.size())),
        free_certificate);
    if (!leaf_cert) {
        return chain;
    }

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof(chain_para);
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf_cert.get(), nullptr, extra.get(), &chain_para, 0, nullptr,
                                 &built)) {
        return chain;
    }
    chain.reset(built);
    // The policy check alone lets a chain to an unknown root pass under
    // Wine: any error the engine found refuses it.
    const DWORD status = built->TrustStatus.dwErrorStatus;
    if (status != CERT_TRUST_NO_ERROR || built->cChain == 0 || built->rgpChain[0]->cElement == 0) {
        refusal = refusal_of(status, built, leaf);
        chain.reset();
        return chain;
    }
    // The name is OpenSSL's to check, below.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof(ssl_para);
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof(policy_para);
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS policy_status{};
    policy_status.cbSize = sizeof(policy_status);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy_para, &policy_status) ||
        policy_status.dwError != 0) {
        refusal = policy_refusal_of(policy_status.dwError, built, leaf);
        chain.reset();
    }
    return chain;
}

int verify_with_windows(X509_STORE_CTX* ctx, void*)
{
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
    int refusal = X509_V_OK;
    const auto chain = windows_chain(leaf, sent, refusal);
    if (!chain) {
        X509_STORE_CTX_set_current_cert(ctx, leaf);
        X509_STORE_CTX_set_error(ctx, refusal);
        return 0;
    }

    // The root Windows chose is the one trusted anchor; what it found on
    // the way (intermediates it fetched, say) joins what the server sent.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> anchors(sk_X509_new_null(), free_stack);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> others(sk_X509_new_null(), free_stack);
    if (!anchors || !others) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    for (DWORD i = 0; i < simple->cElement; ++i) {
        X509* cert = x509_of(simple->rgpElement[i]->pCertContext);
        if (cert == nullptr ||
            !sk_X509_push(i + 1 == simple->cElement ? anchors.get() : others.get(), cert)) {
            X509_free(cert);
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
            return 0;
        }
    }
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* cert = sk_X509_value(sent, i);
        X509_up_ref(cert);
        if (!sk_X509_push(others.get(), cert)) {
            X509_free(cert);
        }
    }
    X509_STORE_CTX_set0_trusted_stack(ctx, anchors.get());
    X509_STORE_CTX_set0_untrusted(ctx, others.get());
    const int verified = X509_verify_cert(ctx);
    // The context outlives these stacks; the chain it built holds its own
    // references.
    X509_STORE_CTX_set0_untrusted(ctx, sent);
    X509_STORE_CTX_set0_trusted_stack(ctx, nullptr);
    return verified > 0 ? 1 : 0;
}

}  // namespace

void use_system_trust(SSL_CTX* ctx)
{
    SSL_CTX_set_cert_verify_callback(ctx, verify_with_windows, nullptr);
}
