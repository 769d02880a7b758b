#pragma once

#include <memory>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov::DSSAppender {

// The signed file with one more incremental update holding a document security store: one
// stream per certificate, OCSP response and CRL (in that order, each list as given), and a /VRI
// entry for the file's last signature keyed by the upper-case hex SHA-1 of its CMS. An existing
// store keeps its object number and is merged (its lists first); the catalog is raised to
// /Version 1.7 at least. The source is read in place and never changed. Throws SigningError::pdf
// "DSS: no certs supplied", "DSS: inline catalog /DSS merge is not supported" and "DSS: could
// not locate the signature /Contents for the VRI key", and the errors of reading the source and
// of its encryption.
[[nodiscard]] Bytes appendDSS(std::shared_ptr<const Bytes> pdf, const std::vector<Bytes>& certs,
                              const std::vector<Bytes>& ocsps, const std::vector<Bytes>& crls);

// The catalog text with a /Version name below 1.7 (or one that is no number) replaced by /1.7,
// and " /Version /1.7" added when there is none; a value that is not a name stays as it is.
[[nodiscard]] PDFText ensuringVersionAtLeast17(PDFTextView catalog);

} // namespace ZodivevErov::DSSAppender
