#!/usr/bin/env python3
"""Derives the library's built-in trust list from ETSI TS 119 612 trusted lists.

Every certificate of a service that a list currently grants as a qualified certification
authority (CA/QC, kind "c") or a qualified time-stamping authority (TSA/QTST, kind "t") becomes
one line "fingerprint|regime|territory|provider index|kind", keyed by the SHA-256 of its DER.
The EU/EEA member-state lists give regime "e", the Swiss list "z" ("b" for a certificate in
both), and the Swiss Government PKI root certificates, where not listed otherwise, "s".

Swiss CA certificates can also come as a folder of DER files with a MANIFEST.tsv (--swiss-folder),
for want of the Swiss list itself. A certificate of the bundle table below gets the line that table
gives it and is bundled; one that the manifest says came from the Swiss list (status granted) but
is not in the table gets a "z" line, kind "t" when time stamping is its only extended key usage
and "c" otherwise, with the provider the table gives its issuer; any other certificate there (a
root-store copy, the list's signing certificate) gets no line.

A CA/QC service whose additional service information marks it for website authentication and
neither for electronic signatures nor for electronic seals issues certificates for web sites
only and is left out; a service without any such marker stays in.

Rules that make the table independent of input order:
- a certificate granted both as CA/QC and as TSA/QTST is written once as "c", because an anchor
  of a qualified CA also serves time-stamp chains;
- a certificate listed in several territories takes the first territory in code order, and the
  provider of its first listing there;
- providers are sorted by code point and lines by fingerprint, 400 lines to a chunk.

Python 3 standard library only. Run from the repository root, for example
    python3 tools/trustlist/generate.py --eu-lists ../shared/trusted-lists \\
        --swiss-folder ../shared/trusted-lists/ch \\
        --output ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp
--text prints providers, lines and Swiss CA certificates as plain text instead of C++.
"""

import argparse
import base64
import binascii
import hashlib
import lzma
import os
import re
import sys
import xml.etree.ElementTree as ET

TSL = "{http://uri.etsi.org/02231/v2#}"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
KIND_BY_SERVICE_TYPE = {
    "http://uri.etsi.org/TrstSvc/Svctype/CA/QC": "c",
    "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST": "t",
}
SERVICE_MARKER = "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/"
FOR_WEBSITES = SERVICE_MARKER + "ForWebSiteAuthentication"
FOR_SIGNATURES_OR_SEALS = {SERVICE_MARKER + "ForeSignatures", SERVICE_MARKER + "ForeSeals"}
SWISS_GOVERNMENT_PKI = "Swiss Government PKI (BIT)"
LINES_PER_CHUNK = 400
DOCUMENTED_COMMAND = ("python3 tools/trustlist/generate.py --eu-lists ../shared/trusted-lists "
                      "--swiss-folder ../shared/trusted-lists/ch "
                      "--output ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp")

BIT = "Bundesamt fuer Informatik und Telekommunikation (BIT)"
DIGICERT_CH = "DigiCert Switzerland Ltd."
SIGN8 = "SIGN8 AG"
SWISSSIGN = "SwissSign AG"
SWISSCOM = "Swisscom (Switzerland) Ltd"
# The Swiss CA certificates the library bundles where the folder holds them, by subject and issuer
# common name, each with its own line (regime, provider, kind; territory "CH"), or None where only
# its root is an anchor.
BUNDLE_TABLE = [
    ("SwissSign RSA SIGN ZertES Qualified TSA ICA 2023 - 1",
     "SwissSign RSA SIGN Signature Services Root CA 2023 - 1", ("z", SWISSSIGN, "t")),
    ("Swiss Government Regular CA 02", "Swiss Government Root CA III", None),
    ("Swiss Government Enhanced CA 05", "Swiss Government Root CA I", None),
    ("Swiss Government Regulated CA 01", "Swiss Government Root CA IV", None),
    ("Swisscom Diamant CA 4", "Swisscom Root CA 4", ("z", SWISSCOM, "c")),
    ("SIGN8 CH QES SIGNATURE CA 01", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "c")),
    ("SwissSign CH Person Platinum CA 2017 - G22", "SwissSign Platinum CA - G2",
     ("z", SWISSSIGN, "c")),
    ("SwissSign Qualified Electronic Signature ICA 2021 - 2",
     "SwissSign Signature Services Root 2020 - 2", ("z", SWISSSIGN, "c")),
    ("SwissSign RSA SIGN ZertES QES ICA 2023 - 1",
     "SwissSign RSA SIGN Signature Services Root CA 2023 - 1", ("z", SWISSSIGN, "c")),
    ("Swiss Government Root CA IV", "Swiss Government Root CA IV", ("z", BIT, "c")),
    ("Swisscom TSS CA 4", "Swisscom Root CA 4", ("z", SWISSCOM, "t")),
    ("Swiss Government Enhanced CA 04", "Swiss Government Root CA I", None),
    ("SIGN8 CH REGULATED SEAL CA 01", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "c")),
    ("Swiss Government Root CA VI", "Swiss Government Root CA VI",
     ("s", SWISS_GOVERNMENT_PKI, "c")),
    ("Swiss Government Root CA I", "Swiss Government Root CA I", ("s", SWISS_GOVERNMENT_PKI, "c")),
    ("SwissSign Qualified TSA ICA 2021 - 1", "SwissSign Signature Services Root 2020 - 2",
     ("z", SWISSSIGN, "t")),
    ("QuoVadis Swiss Regulated CA G3", "QuoVadis Root CA 1 G3", ("z", DIGICERT_CH, "c")),
    ("Swiss Government Enhanced CA 01", "Swiss Government Root CA I", None),
    ("Swiss Government Enhanced CA 03", "Swiss Government Root CA I", None),
    ("Swiss Government Regulated CA 02", "Swiss Government Root CA IV", None),
    ("QuoVadis Swiss Regulated CA G2x", "QuoVadis Root CA 1 G3", ("z", DIGICERT_CH, "c")),
    ("Swiss Government Root CA III", "Swiss Government Root CA III",
     ("s", SWISS_GOVERNMENT_PKI, "c")),
    ("Swiss Government Root CA II", "Swiss Government Root CA II",
     ("s", SWISS_GOVERNMENT_PKI, "c")),
    ("SIGN8 CH REGULATED SEAL CA 02", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "c")),
    ("Swiss Government Regular CA 01", "Swiss Government Root CA II", None),
    ("DigiCert QuoVadis G3 Qualified CH Reg RSA4096 SHA256 2023 CA1", "QuoVadis Root CA 1 G3",
     ("z", DIGICERT_CH, "c")),
    ("QuoVadis Time-Stamping Authority CA G2", "QuoVadis Root CA 1 G3", ("z", DIGICERT_CH, "t")),
    ("SIGN8 CH TIMESTAMP CA 02", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "t")),
    ("SIGN8 CH TIMESTAMP CA 01", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "t")),
    ("DigiCert QV G3 TS Switzerland RSA4096 SHA256 2025 CA1", "QuoVadis Root CA 1 G3",
     ("z", DIGICERT_CH, "t")),
    ("SIGN8 CH QES SIGNATURE CA 02", "SIGN8 GmbH ROOT CA 01", ("z", SIGN8, "c")),
    ("QuoVadis Time-Stamping Authority CA G1", "QuoVadis Root CA 1 G3", ("z", DIGICERT_CH, "t")),
    ("Swiss Government Enhanced CA 02", "Swiss Government Root CA I", None),
    ("Swiss Government Regulated CA 03", "Swiss Government Root CA IV", ("z", BIT, "c")),
    ("DigiCert QV G3 TS Switzerland ECC P256 SHA256 2025 CA1", "QuoVadis Root CA 1 G3",
     ("z", DIGICERT_CH, "t")),
]
OID_COMMON_NAME = "2.5.4.3"
OID_EXTENDED_KEY_USAGE = "2.5.29.37"
OID_TIME_STAMPING = "1.3.6.1.5.5.7.3.8"


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return lzma.decompress(data) if path.endswith(".xz") else data


def child_text(element, path):
    found = element.find(path)
    return (found.text or "").strip() if found is not None else ""


def provider_name(tsp):
    names = tsp.findall(f"{TSL}TSPInformation/{TSL}TSPName/{TSL}Name")
    english = [n for n in names if n.get(XML_LANG) == "en"]
    chosen = english[0] if english else (names[0] if names else None)
    return (chosen.text or "").strip() if chosen is not None else ""


def for_websites_only(info):
    markers = {(uri.text or "").strip() for uri in info.iterfind(
        f"{TSL}ServiceInformationExtensions/{TSL}Extension/{TSL}AdditionalServiceInformation/{TSL}URI")}
    return FOR_WEBSITES in markers and not markers & FOR_SIGNATURES_OR_SEALS


class TrustedList:
    """The granted qualified services of one ETSI TS 119 612 file."""

    def __init__(self, path):
        root = ET.fromstring(read_bytes(path))
        scheme = root.find(f"{TSL}SchemeInformation")
        self.file_name = os.path.basename(path)
        self.territory = child_text(scheme, f"{TSL}SchemeTerritory")
        self.sequence = child_text(scheme, f"{TSL}TSLSequenceNumber")
        self.issued = child_text(scheme, f"{TSL}ListIssueDateTime")
        # (fingerprint, provider, kind) in document order.
        self.listings = []
        for tsp in root.iterfind(f"{TSL}TrustServiceProviderList/{TSL}TrustServiceProvider"):
            provider = provider_name(tsp)
            for info in tsp.iterfind(f"{TSL}TSPServices/{TSL}TSPService/{TSL}ServiceInformation"):
                kind = KIND_BY_SERVICE_TYPE.get(child_text(info, f"{TSL}ServiceTypeIdentifier"))
                if kind is None or not child_text(info, f"{TSL}ServiceStatus").endswith("/granted"):
                    continue
                if kind == "c" and for_websites_only(info):
                    continue
                certificates = info.iterfind(
                    f"{TSL}ServiceDigitalIdentity/{TSL}DigitalId/{TSL}X509Certificate")
                for certificate in certificates:
                    der = decode_base64(certificate.text or "")
                    if der is None:
                        print(f"{self.file_name}: skipped a certificate that is not base64",
                              file=sys.stderr)
                        continue
                    self.listings.append((hashlib.sha256(der).hexdigest(), provider, kind))


def decode_base64(text):
    try:
        return base64.b64decode(re.sub(r"\s+", "", text), validate=True)
    except (binascii.Error, ValueError):
        return None


def read_certificates(path):
    """DER certificates of a file holding one DER certificate or PEM blocks."""
    data = read_bytes(path)
    if b"-----BEGIN CERTIFICATE-----" not in data:
        return [data]
    blocks = re.findall(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", data,
                        re.S)
    result = []
    for block in blocks:
        der = decode_base64(block.decode("ascii", "replace"))
        if der is None:
            sys.exit(f"{path}: a PEM block is not base64")
        result.append(der)
    return result


def der_children(data, start, end):
    """(tag, content start, content end) of each DER element from start to end."""
    children = []
    while start < end:
        if end - start < 2:
            raise ValueError("truncated element")
        tag, length, position = data[start], data[start + 1], start + 2
        if length & 0x80:
            count = length & 0x7F
            if count == 0 or count > 4 or position + count > end:
                raise ValueError("bad length")
            length = int.from_bytes(data[position:position + count], "big")
            position += count
        if position + length > end:
            raise ValueError("element runs past its parent")
        children.append((tag, position, position + length))
        start = position + length
    return children


def der_oid(data, start, end):
    arcs, value = [], 0
    for byte in data[start:end]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            arcs.append(value)
            value = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(arc) for arc in [first, arcs[0] - 40 * first] + arcs[1:])


def der_text(data, tag, start, end):
    raw = data[start:end]
    if tag == 0x1E:  # BMPString
        return raw.decode("utf-16-be")
    return raw.decode("utf-8") if tag == 0x0C else raw.decode("latin-1")


def common_name(data, start, end):
    """The first CN of a Name: SEQUENCE OF SET OF SEQUENCE { type, value }."""
    for _, set_start, set_end in der_children(data, start, end):
        for _, pair_start, pair_end in der_children(data, set_start, set_end):
            (_, oid_start, oid_end), (tag, value_start, value_end) = \
                der_children(data, pair_start, pair_end)[:2]
            if der_oid(data, oid_start, oid_end) == OID_COMMON_NAME:
                return der_text(data, tag, value_start, value_end)
    return None


class Certificate:
    """Subject and issuer common names and extended key usages of one DER certificate."""

    def __init__(self, der):
        _, cert_start, cert_end = der_children(der, 0, len(der))[0]
        _, tbs_start, tbs_end = der_children(der, cert_start, cert_end)[0]
        fields = der_children(der, tbs_start, tbs_end)
        if fields[0][0] == 0xA0:  # [0] version
            fields = fields[1:]
        # serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo, ...
        self.issuer = common_name(der, *fields[2][1:])
        self.subject = common_name(der, *fields[4][1:])
        self.extended_key_usages = set()
        for tag, start, end in fields[6:]:
            if tag != 0xA3:
                continue
            for _, ext_start, ext_end in der_children(der, *der_children(der, start, end)[0][1:]):
                parts = der_children(der, ext_start, ext_end)
                if der_oid(der, *parts[0][1:]) != OID_EXTENDED_KEY_USAGE:
                    continue
                _, value_start, value_end = parts[-1]
                _, usages_start, usages_end = der_children(der, value_start, value_end)[0]
                self.extended_key_usages = {der_oid(der, *usage[1:]) for usage in
                                            der_children(der, usages_start, usages_end)}


def table_provider(issuer):
    """The provider the bundle table gives a certificate's issuer, or its issuer's issuer."""
    for subject, _, line in BUNDLE_TABLE:
        if subject == issuer and line:
            return line[1]
    providers = {line[1] for _, row_issuer, line in BUNDLE_TABLE if row_issuer == issuer and line}
    return providers.pop() if len(providers) == 1 else None


class SwissFolder:
    """Swiss CA certificates in DER with a MANIFEST.tsv naming each file, its SHA-256 and
    whether it was taken from the Swiss list (from_swiss_list "yes")."""

    def __init__(self, folder):
        self.territory = "CH"
        self.listings = []  # (fingerprint, provider, kind) under the Swiss regime
        self.sgpki_roots = []
        self.bundled = []
        self.file_count = 0
        self.from_list_only = 0
        present = set()
        with open(os.path.join(folder, "MANIFEST.tsv"), encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        columns = {name: i for i, name in enumerate(rows[0])}
        for row in rows[1:]:
            name = row[columns["file"]]
            der = read_bytes(os.path.join(folder, name))
            fingerprint = hashlib.sha256(der).hexdigest()
            if fingerprint != row[columns["sha256"]].lower():
                sys.exit(f"{name}: SHA-256 differs from the manifest's")
            try:
                certificate = Certificate(der)
            except (ValueError, IndexError, UnicodeDecodeError):
                sys.exit(f"{name}: not a DER certificate")
            self.file_count += 1
            row_of_table = [(subject, line) for subject, issuer, line in BUNDLE_TABLE
                            if (subject, issuer) == (certificate.subject, certificate.issuer)]
            if row_of_table:
                subject, line = row_of_table[0]
                if subject in present:
                    sys.exit(f"{name}: a second certificate for {subject}")
                present.add(subject)
                self.bundled.append(der)
                if line and line[0] == "s":
                    self.sgpki_roots.append(der)
                elif line:
                    self.listings.append((fingerprint, line[1], line[2]))
            elif row[columns["from_swiss_list"]] == "yes":
                provider = table_provider(certificate.issuer)
                if provider is None:
                    sys.exit(f"{name}: no provider for its issuer {certificate.issuer}")
                stamps_only = certificate.extended_key_usages == {OID_TIME_STAMPING}
                self.listings.append((fingerprint, provider, "t" if stamps_only else "c"))
                self.from_list_only += 1
        self.absent = [subject for subject, _, _ in BUNDLE_TABLE if subject not in present]

    def describe(self):
        present = len(BUNDLE_TABLE) - len(self.absent)
        lines = [f"Swiss CA folder: {self.file_count} certificates; {present} of the "
                 f"{len(BUNDLE_TABLE)} bundle certificates, {self.from_list_only} further "
                 f"certificates of the Swiss list."]
        if self.absent:
            lines.append("Absent bundle certificates:")
            # Whole names to a line, so that each can be searched for.
            for i, name in enumerate(self.absent):
                item = name + ("." if i + 1 == len(self.absent) else ",")
                if len(lines[-1]) + 1 + len(item) > 100:
                    lines.append(" ")
                lines[-1] += " " + item
        return lines


class Entry:
    def __init__(self, territory, provider, kind):
        self.territory = territory
        self.provider = provider
        self.kind = kind
        self.in_eu = False
        self.in_swiss = False

    def regime(self):
        if self.in_eu and self.in_swiss:
            return "b"
        if self.in_swiss:
            return "z"
        if self.in_eu:
            return "e"
        return "s"


def build_entries(eu_lists, swiss_lists, sgpki_roots):
    entries = {}
    sources = [(tl, False) for tl in eu_lists] + [(tl, True) for tl in swiss_lists]
    # Stable sort: within a territory the files keep the order they were given in.
    for trusted_list, swiss in sorted(sources, key=lambda s: s[0].territory):
        for fingerprint, provider, kind in trusted_list.listings:
            entry = entries.setdefault(fingerprint,
                                       Entry(trusted_list.territory, provider, kind))
            if kind == "c":
                entry.kind = "c"
            if swiss:
                entry.in_swiss = True
            else:
                entry.in_eu = True
    for der in sgpki_roots:
        entries.setdefault(hashlib.sha256(der).hexdigest(), Entry("CH", SWISS_GOVERNMENT_PKI, "c"))
    return entries


def table(entries):
    providers = sorted({e.provider for e in entries.values()})
    index = {name: i for i, name in enumerate(providers)}
    lines = [f"{fp}|{e.regime()}|{e.territory}|{index[e.provider]}|{e.kind}"
             for fp, e in sorted(entries.items())]
    return providers, lines


def cpp_literal(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def cpp_array(name, items):
    if not items:
        return f"constexpr std::array<std::string_view, 0> {name}{{}};\n"
    body = "".join(f"    {item},\n" for item in items)
    return f"constexpr std::array<std::string_view, {len(items)}> {name}{{{{\n{body}}}}};\n"


def describe_inputs(eu_lists, swiss_list, sgpki_count, swiss_ca_count, swiss_folder):
    lists = sorted(eu_lists + ([swiss_list] if swiss_list else []), key=lambda t: t.territory)
    described = [f"{t.territory} {t.sequence} {t.issued[:10]}" for t in lists]
    rows = [", ".join(described[i:i + 6]) for i in range(0, len(described), 6)]
    newest = max((t.issued for t in lists), default="")[:10]
    text = [f"Snapshot of {newest}: trusted lists (territory, sequence number, issue date):"]
    text += [f"  {row}" for row in rows]
    text.append(f"Swiss Government PKI root certificates given: {sgpki_count}; "
                f"Swiss CA certificates given: {swiss_ca_count}.")
    if swiss_folder:
        text += swiss_folder.describe()
    return text


def render_cpp(inputs_text, providers, lines, swiss_ca_base64):
    chunks = [lines[i:i + LINES_PER_CHUNK] for i in range(0, len(lines), LINES_PER_CHUNK)]
    chunk_items = []
    for number, chunk in enumerate(chunks, start=1):
        literals = [cpp_literal(line + "\n") for line in chunk[:-1]] + [cpp_literal(chunk[-1])]
        chunk_items.append(f"// chunk {number}\n        " + "\n        ".join(literals))
    provider_items = [f"/* {i} */ {cpp_literal(name)}" for i, name in enumerate(providers)]
    header = ["Generated by tools/trustlist/generate.py; do not edit. From the repository root:",
              "  " + DOCUMENTED_COMMAND,
              "(with --swiss-list, --sgpki-roots and --swiss-ca-certs where those inputs are at hand)",
              *inputs_text,
              f"{len(lines)} lines, {len(providers)} providers, "
              f"{len({line.split('|')[2] for line in lines})} territories."]
    return ("".join(f"// {line}\n" if line else "//\n" for line in header) +
            "// clang-format off\n"
            "#include \"ZodivevErov/BundledSwissCerts.hpp\"\n"
            "#include \"ZodivevErov/TrustListAnchors.hpp\"\n\n"
            "#include <array>\n\n"
            "namespace ZodivevErov {\n"
            "namespace {\n\n" +
            cpp_array("trustListChunks", chunk_items) + "\n" +
            cpp_array("trustListProviders", provider_items) + "\n" +
            cpp_array("swissCADerBase64", [cpp_literal(t) for t in swiss_ca_base64]) + "\n"
            "} // namespace\n\n"
            "std::span<const std::string_view> TrustListAnchors::chunks()\n"
            "{\n    return trustListChunks;\n}\n\n"
            "std::span<const std::string_view> TrustListAnchors::providers()\n"
            "{\n    return trustListProviders;\n}\n\n"
            "std::span<const std::string_view> BundledSwissCerts::derBase64()\n"
            "{\n    return swissCADerBase64;\n}\n\n"
            "} // namespace ZodivevErov\n")


def render_text(providers, lines, swiss_ca_base64):
    sections = [("# providers", providers), ("# lines", lines),
                ("# swiss-ca-certificates", swiss_ca_base64)]
    return "".join(title + "\n" + "".join(item + "\n" for item in items)
                   for title, items in sections)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--eu-lists", required=True,
                        help="folder of EU/EEA member-state lists TSL_*.xml or TSL_*.xml.xz")
    parser.add_argument("--swiss-list", help="the Swiss trusted list (.xml or .xml.xz)")
    parser.add_argument("--sgpki-roots", nargs="*", default=[],
                        help="Swiss Government PKI root certificates (DER or PEM files)")
    parser.add_argument("--swiss-ca-certs", nargs="*", default=[],
                        help="Swiss CA certificates to bundle (DER or PEM files)")
    parser.add_argument("--swiss-folder",
                        help="folder of Swiss CA certificates (DER) with a MANIFEST.tsv")
    output = parser.add_mutually_exclusive_group(required=True)
    output.add_argument("--output", help="the C++ source to write")
    output.add_argument("--text", action="store_true", help="print plain text to stdout")
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.eu_lists)
                   if re.fullmatch(r"TSL_[A-Z]{2}\.xml(\.xz)?", n))
    if not names:
        sys.exit(f"{args.eu_lists}: no TSL_*.xml or TSL_*.xml.xz files")
    eu_lists = [TrustedList(os.path.join(args.eu_lists, n)) for n in names]
    swiss_list = TrustedList(args.swiss_list) if args.swiss_list else None
    swiss_folder = SwissFolder(args.swiss_folder) if args.swiss_folder else None
    sgpki_roots = [der for path in args.sgpki_roots for der in read_certificates(path)]
    swiss_ca = [der for path in args.swiss_ca_certs for der in read_certificates(path)]

    swiss_sources = [source for source in (swiss_list, swiss_folder) if source]
    folder_roots = swiss_folder.sgpki_roots if swiss_folder else []
    providers, lines = table(build_entries(eu_lists, swiss_sources, sgpki_roots + folder_roots))
    folder_bundle = swiss_folder.bundled if swiss_folder else []
    swiss_ca_by_fingerprint = {hashlib.sha256(der).hexdigest(): der
                               for der in swiss_ca + folder_bundle}
    swiss_ca_base64 = [base64.b64encode(swiss_ca_by_fingerprint[fp]).decode("ascii")
                       for fp in sorted(swiss_ca_by_fingerprint)]
    if args.text:
        sys.stdout.write(render_text(providers, lines, swiss_ca_base64))
        return
    inputs_text = describe_inputs(eu_lists, swiss_list, len(sgpki_roots), len(swiss_ca),
                                  swiss_folder)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(render_cpp(inputs_text, providers, lines, swiss_ca_base64))


if __name__ == "__main__":
    main()
