#!/usr/bin/env python3
"""Derives the library's built-in trust list from ETSI TS 119 612 trusted lists.

Every certificate of a service that a list currently grants as a qualified certification
authority (CA/QC, kind "c") or a qualified time-stamping authority (TSA/QTST, kind "t") becomes
one line "fingerprint|regime|territory|provider index|kind", keyed by the SHA-256 of its DER.
The EU/EEA member-state lists give regime "e", the Swiss list "z" ("b" for a certificate in
both), and the Swiss Government PKI root certificates, where not listed otherwise, "s".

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
                      "--output ZodivevErov/Sources/ZodivevErov/TrustListAnchorsData.cpp")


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


def build_entries(eu_lists, swiss_list, sgpki_roots):
    entries = {}
    sources = [(tl, False) for tl in eu_lists] + ([(swiss_list, True)] if swiss_list else [])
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


def describe_inputs(eu_lists, swiss_list, sgpki_count, swiss_ca_count):
    lists = sorted(eu_lists + ([swiss_list] if swiss_list else []), key=lambda t: t.territory)
    described = [f"{t.territory} {t.sequence} {t.issued[:10]}" for t in lists]
    rows = [", ".join(described[i:i + 6]) for i in range(0, len(described), 6)]
    newest = max((t.issued for t in lists), default="")[:10]
    text = [f"Snapshot of {newest}: trusted lists (territory, sequence number, issue date):"]
    text += [f"  {row}" for row in rows]
    text.append(f"Swiss Government PKI root certificates given: {sgpki_count}; "
                f"Swiss CA certificates given: {swiss_ca_count}.")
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
    sgpki_roots = [der for path in args.sgpki_roots for der in read_certificates(path)]
    swiss_ca = [der for path in args.swiss_ca_certs for der in read_certificates(path)]

    providers, lines = table(build_entries(eu_lists, swiss_list, sgpki_roots))
    swiss_ca_by_fingerprint = {hashlib.sha256(der).hexdigest(): der for der in swiss_ca}
    swiss_ca_base64 = [base64.b64encode(swiss_ca_by_fingerprint[fp]).decode("ascii")
                       for fp in sorted(swiss_ca_by_fingerprint)]
    if args.text:
        sys.stdout.write(render_text(providers, lines, swiss_ca_base64))
        return
    inputs_text = describe_inputs(eu_lists, swiss_list, len(sgpki_roots), len(swiss_ca))
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(render_cpp(inputs_text, providers, lines, swiss_ca_base64))


if __name__ == "__main__":
    main()
