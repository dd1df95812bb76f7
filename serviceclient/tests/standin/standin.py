#!/usr/bin/env python3
"""Stand-in for the provider's SOAP web service (interface IQuazel).

Written from the wire description only: SOAP 1.1, RPC style, SOAP encoding,
UTF-8, session header AuthHeader, string arrays "ArrayofString", attachments
as MIME parts (multipart/related, binary transfer encoding).

It keeps sessions, accounts, jobs with their archives, single sends, a fax
in-box and an update file list, all in memory and below one data folder.
Faults can be scripted per operation (see FAULT_KEYS) through --script or
through POST /_control/faults. It listens on loopback only.

Start by hand:  python3 standin.py --port 8080
Self-test:      python3 standin.py --self-test
"""

import argparse
import base64
import datetime
import hashlib
import http.client
import http.server
import io
import json
import os
import random
import secrets
import shutil
import signal
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
import zipfile

ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
ENC_NS = "http://schemas.xmlsoap.org/soap/encoding/"
INTF_NS = "urn:QuazelIntf-IQuazel"
TYPES_NS = "urn:QuazelIntf"
ACTION_PREFIX = "urn:QuazelIntf-IQuazel#"
XSD = {2001: "http://www.w3.org/2001/XMLSchema", 1999: "http://www.w3.org/1999/XMLSchema"}
XSI = {2001: "http://www.w3.org/2001/XMLSchema-instance",
       1999: "http://www.w3.org/1999/XMLSchema-instance"}

MAX_BODY = 256 * 1024 * 1024
MAX_XML = 16 * 1024 * 1024

# The interface: operation -> [(name, type, direction)]; types: string, int,
# unsignedInt, boolean, double, dateTime, array, attachment.
OPERATIONS = [
    ("Login", [("UserId", "string", "in"), ("Password", "string", "in"), ("Version", "string", "in")]),
    ("Quit", []),
    ("GetAccessKey", [("AccessKey", "string", "out")]),
    ("ClientInfo", [("ProductCode", "string", "in"), ("Version", "int", "in"),
                    ("LanguageId", "int", "in"), ("OSVersion", "int", "in"),
                    ("ClientId", "string", "in")]),
    ("RequestUserData", [("UserData", "array", "out")]),
    ("ChangePassword", [("NewPassword", "string", "in")]),
    ("RequestPassword", [("UserId", "string", "in")]),
    ("SendFaxDoc", [("Master", "boolean", "in"), ("Attachment", "attachment", "in")]),
    ("SendFaxRecipient", [("Recipient", "string", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendFaxJob", [("JobData", "array", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendSMSText", [("SMSText", "string", "in")]),
    ("SendSMSOrig", [("Flash", "boolean", "in"), ("Originator", "string", "in")]),
    ("SendSMSRcpt", [("Recipient", "string", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendSMSJob", [("JobData", "array", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendBriefDoc", [("Master", "boolean", "in"), ("Attachment", "attachment", "in")]),
    ("SendBriefRcpt", [("Recipient", "string", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendBriefJob", [("JobData", "array", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendInvoiceDoc", [("Master", "boolean", "in"), ("Attachment", "attachment", "in")]),
    ("SendInvoiceRcpt", [("Recipient", "string", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendInvoiceJob", [("JobData", "array", "in"), ("ServerDocId", "unsignedInt", "out")]),
    ("SendInvoiceBody", [("BodyFilename", "string", "in"), ("BodyFile", "attachment", "in")]),
    ("SendInvoiceAttachment", [("AttachmentFilename", "string", "in"),
                               ("AttachmentFile", "attachment", "in")]),
    ("GetJobStatus", [("DocId", "unsignedInt", "in"), ("SendResult", "int", "out"),
                      ("SendDate", "dateTime", "out"), ("RemoteId", "string", "out")]),
    ("QZEJobStorno", [("DocId", "unsignedInt", "in")]),
    ("GetInvoice", [("InvoiceData", "array", "out")]),
    ("ExtraPayment", [("Data", "array", "in"), ("NewSaldo", "double", "out"),
                      ("Saldodatum", "dateTime", "out"), ("RefNr", "string", "out")]),
    ("RequestFaxMsgCount", [("MsgCount", "unsignedInt", "out"), ("MsgSize", "unsignedInt", "out")]),
    ("RetrieveFaxMsg", [("MsgId", "unsignedInt", "in"), ("FaxImage", "attachment", "out"),
                        ("ReceiveDate", "dateTime", "out"), ("RemoteId", "string", "out"),
                        ("PageCount", "unsignedInt", "out")]),
    ("DeleteFaxMsg", [("MsgId", "unsignedInt", "in")]),
    ("GetFaxMsg", [("MsgId", "unsignedInt", "in"), ("FaxImage", "attachment", "out"),
                   ("ReceiveDate", "dateTime", "out"), ("PageCount", "unsignedInt", "out"),
                   ("RemoteId", "string", "out"), ("Originator", "string", "out"),
                   ("CalledNumber", "string", "out")]),
    ("GetFileList", [("ProductCode", "string", "in"), ("FileCount", "int", "out"),
                     ("FileList", "array", "out")]),
    ("GetFiles", [("ProductCode", "string", "in"), ("FileList", "array", "in"),
                  ("UpdateFile", "attachment", "out")]),
    ("GetNews", [("NewsURL", "string", "out")]),
    ("JobCreate", [("JobParams", "array", "in"), ("JobData", "attachment", "in"),
                   ("JobId", "int", "out"), ("JobStatus", "int", "out")]),
    ("JobSend", [("JobParams", "array", "in"), ("JobData", "attachment", "in")]),
    ("JobActivate", [("JobId", "int", "out"), ("JobStatus", "int", "out")]),
    ("JobStorno", [("JobId", "int", "in"), ("JobStatus", "int", "out")]),
    ("JobRelease", [("JobId", "int", "in")]),
    ("JobStatus", [("JobId", "int", "in"), ("Status", "array", "out")]),
    ("JobProtokoll", [("JobId", "int", "in"), ("Protokoll", "attachment", "out")]),
]
OPS = dict(OPERATIONS)

# Keys of a fault script entry (per operation, or "*" for every operation):
#   result       answer with this result code instead of running the operation
#   delay        seconds to wait before answering
#   drop         close the connection without an answer
#   noHeader     leave the AuthHeader out of the answer
#   multiRef     write arrays, strings and the header as multi-reference values
#   schema1999   use the 1999 XML Schema namespaces (and xsi:null)
#   soapFault    answer HTTP 500 with a SOAP Fault carrying this text
#   nonXml       answer 200 with a body that is no XML
#   httpStatus   answer with this HTTP status and no SOAP body
#   slowDownload bytes per second for sending the answer
#   times        apply this many times only, then forget the entry
FAULT_KEYS = {"result", "delay", "drop", "noHeader", "multiRef", "schema1999", "soapFault",
              "nonXml", "httpStatus", "slowDownload", "times"}


class SoapError(Exception):
    """A request the service cannot read: answered with a SOAP Fault."""


class Attachment:
    def __init__(self, path, size, sha256):
        self.path = path
        self.size = size
        self.sha256 = sha256


# --------------------------------------------------------------------------
# Reading requests

def parse_multipart(rfile, length, boundary, tmpdir):
    """Reads a multipart body from the socket; the first part is returned as
    bytes, every further part is streamed into a file and hashed."""
    delim = b"\r\n--" + boundary
    pending = b"\r\n"
    remaining = length
    state = "preamble"
    parts = []  # (headers, bytes or Attachment)
    cur_headers = None
    cur_buf = None
    cur_file = None
    cur_hash = None
    cur_size = 0
    first = True

    def emit(data):
        nonlocal cur_size
        if not data:
            return
        if cur_file is None:
            if len(cur_buf) + len(data) > MAX_XML:
                raise SoapError("SOAP part too large")
            cur_buf.extend(data)
        else:
            cur_file.write(data)
            cur_hash.update(data)
            cur_size += len(data)

    def end_part():
        nonlocal cur_file
        if cur_file is None:
            parts.append((cur_headers, bytes(cur_buf)))
        else:
            cur_file.close()
            parts.append((cur_headers, Attachment(cur_file.name, cur_size, cur_hash.hexdigest())))
            cur_file = None

    while True:
        if remaining > 0:
            chunk = rfile.read(min(remaining, 256 * 1024))
            if not chunk:
                raise SoapError("request body ends early")
            remaining -= len(chunk)
            pending += chunk
        progressed = True
        while progressed:
            progressed = False
            if state == "preamble":
                i = pending.find(delim)
                if i >= 0:
                    pending = pending[i + len(delim):]
                    state = "delimline"
                    progressed = True
            elif state == "delimline":
                i = pending.find(b"\n")
                if pending.startswith(b"--"):
                    state = "epilogue"
                    pending = b""
                elif i >= 0:
                    pending = pending[i + 1:]
                    state = "headers"
                    progressed = True
            elif state == "headers":
                i = pending.find(b"\r\n\r\n")
                if i >= 0:
                    cur_headers = {}
                    for line in pending[:i].split(b"\r\n"):
                        if b":" in line:
                            k, v = line.split(b":", 1)
                            cur_headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
                    pending = pending[i + 4:]
                    state = "body"
                    if first:
                        cur_buf = bytearray()
                        first = False
                    else:
                        cur_file = tempfile.NamedTemporaryFile(dir=tmpdir, prefix="part-", delete=False)
                        cur_hash = hashlib.sha256()
                        cur_size = 0
                    progressed = True
                elif len(pending) > 16384:
                    raise SoapError("MIME headers too long")
            elif state == "body":
                i = pending.find(delim)
                if i >= 0:
                    emit(pending[:i])
                    pending = pending[i + len(delim):]
                    end_part()
                    state = "delimline"
                    progressed = True
                else:
                    keep = len(delim) - 1
                    if len(pending) > keep:
                        emit(pending[:-keep])
                        pending = pending[-keep:]
            elif state == "epilogue":
                pending = b""
        if remaining <= 0:
            break
    if state != "epilogue":
        raise SoapError("multipart body is not complete")
    if not parts:
        raise SoapError("multipart body without parts")
    xml = parts[0][1]
    attachments = {}
    for headers, value in parts[1:]:
        if headers.get("content-transfer-encoding", "").lower() != "binary":
            raise SoapError("attachment part without binary transfer encoding")
        cid = headers.get("content-id", "").strip()
        if cid.startswith("<") and cid.endswith(">"):
            cid = cid[1:-1]
        attachments[cid] = value
    return xml, attachments


def local(tag):
    return tag.rsplit("}", 1)[-1]


def ns_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def qname_ns(elem_nsmap, value):
    """Resolves a prefixed QName attribute value (prefix:local)."""
    if ":" not in value:
        return "", value
    prefix, name = value.split(":", 1)
    return elem_nsmap.get(prefix, None), name


def parse_xml_with_ns(xml):
    """ElementTree parse that also records the namespace declarations in
    scope for every element (needed to resolve xsi:type values)."""
    scopes = {}
    stack = [{}]
    events = ET.iterparse(io.BytesIO(xml), events=("start-ns", "start", "end"))
    pending_ns = {}
    root = None
    for ev, obj in events:
        if ev == "start-ns":
            pending_ns[obj[0]] = obj[1]
        elif ev == "start":
            cur = dict(stack[-1])
            cur.update(pending_ns)
            pending_ns = {}
            stack.append(cur)
            scopes[obj] = cur
            if root is None:
                root = obj
        elif ev == "end":
            stack.pop()
    return root, scopes


XSI_ANY = tuple("{%s}" % v for v in XSI.values())


def xsi_attr(elem, name):
    for ns in XSI_ANY:
        v = elem.get(ns + name)
        if v is not None:
            return v
    return None


def read_request(xml, action, attachments):
    try:
        root, scopes = parse_xml_with_ns(xml)
    except ET.ParseError as e:
        raise SoapError("request is no valid XML: %s" % e)
    if root is None or root.tag != "{%s}Envelope" % ENV_NS:
        raise SoapError("request is no SOAP 1.1 envelope")
    header = None
    body = None
    for child in root:
        if child.tag == "{%s}Header" % ENV_NS:
            for h in child:
                if h.tag == "{%s}AuthHeader" % TYPES_NS:
                    names = [local(c.tag) for c in h]
                    if names != ["UserId", "SessionId"]:
                        raise SoapError("AuthHeader must hold UserId and SessionId in this order")
                    header = {local(c.tag): (c.text or "") for c in h}
        elif child.tag == "{%s}Body" % ENV_NS:
            body = child
    if body is None or len(body) == 0:
        raise SoapError("request has no body")
    call = body[0]
    if ns_of(call.tag) != INTF_NS:
        raise SoapError("operation element not in namespace " + INTF_NS)
    op = local(call.tag)
    if op not in OPS:
        raise SoapError("unknown operation " + op)
    if action.strip('"') != ACTION_PREFIX + op:
        raise SoapError("SOAPAction %s does not name operation %s" % (action, op))
    expected = [p for p in OPS[op] if p[2] == "in"]
    children = list(call)
    if [local(c.tag) for c in children] != [p[0] for p in expected]:
        raise SoapError("parameters of %s must be %s" % (op, [p[0] for p in expected]))
    values = {}
    for (name, typ, _), elem in zip(expected, children):
        if ns_of(elem.tag):
            raise SoapError("parameter %s must be unqualified" % name)
        xtype = xsi_attr(elem, "type")
        nsmap = scopes[elem]
        if typ == "attachment":
            href = elem.get("href", "")
            if not href.startswith("cid:") or href[4:] not in attachments:
                raise SoapError("attachment %s refers to no MIME part" % name)
            values[name] = attachments[href[4:]]
            continue
        # SOAP 1.1 encoding lets a sender leave xsi:type out where the
        # receiver knows the type (here from the interface); a type that is
        # given must still be the right one.
        if typ == "array":
            atype = elem.get("{%s}arrayType" % ENC_NS)
            if xtype is not None and qname_ns(nsmap, xtype) not in (
                    (TYPES_NS, "ArrayofString"), (ENC_NS, "Array")):
                raise SoapError("array %s must be typed ArrayofString of %s or SOAP-ENC:Array, not %r"
                                % (name, TYPES_NS, xtype))
            if xtype is None and atype is None:
                raise SoapError("array %s carries neither xsi:type nor SOAP-ENC:arrayType" % name)
            items = list(elem)
            if atype is not None:
                ans, aname = qname_ns(nsmap, atype)
                if ans not in XSD.values() or aname not in ("string[%d]" % len(items), "string[]"):
                    raise SoapError("array %s has arrayType %r for %d items" % (name, atype, len(items)))
            for item in items:
                itype = xsi_attr(item, "type")
                if itype is not None:
                    ins, iname = qname_ns(scopes[item], itype)
                    if ins not in XSD.values() or iname != "string":
                        raise SoapError("array %s holds an item of type %r" % (name, itype))
            values[name] = [i.text or "" for i in items]
            continue
        if xtype is not None:
            tns, tname = qname_ns(nsmap, xtype)
            if tns not in XSD.values() or tname != typ:
                raise SoapError("parameter %s must be typed xsd:%s, not %r" % (name, typ, xtype))
        text = elem.text or ""
        try:
            if typ in ("int", "unsignedInt"):
                v = int(text)
                if typ == "int" and not -2**31 <= v < 2**31 or typ == "unsignedInt" and not 0 <= v < 2**32:
                    raise ValueError
                values[name] = v
            elif typ == "boolean":
                if text not in ("true", "false", "1", "0"):
                    raise ValueError
                values[name] = text in ("true", "1")
            elif typ == "double":
                values[name] = float(text)
            else:
                values[name] = text
        except ValueError:
            raise SoapError("parameter %s: %r is no %s" % (name, text, typ))
    return op, header, values


# --------------------------------------------------------------------------
# Writing answers

def esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("\r", "&#13;"))


class AnswerWriter:
    def __init__(self, multiref, schema):
        self.multiref = multiref
        self.schema = schema
        self.refs = []
        self.next_id = 1

    def nil(self):
        return ' xsi:null="1"' if self.schema == 1999 else ' xsi:nil="true"'

    def ref(self, element_xml_fn):
        rid = str(self.next_id)
        self.next_id += 1
        self.refs.append(element_xml_fn(rid))
        return rid

    def value(self, name, typ, value):
        if typ == "attachment":
            if value is None:
                return "<%s%s/>" % (name, self.nil())
            return '<%s href="cid:%s"/>' % (name, value)
        if typ == "array":
            items_xml = []
            for item in value:
                if self.multiref:
                    rid = self.ref(lambda r, item=item: '<item id="%s" xsi:type="xsd:string">%s</item>' % (r, esc(item)))
                    items_xml.append('<item href="#%s"/>' % rid)
                else:
                    items_xml.append('<item xsi:type="xsd:string">%s</item>' % esc(item))
            attrs = ('xmlns:NS3="%s" xsi:type="NS3:ArrayofString" SOAP-ENC:arrayType="xsd:string[%d]"'
                     % (TYPES_NS, len(value)))
            if self.multiref:
                rid = self.ref(lambda r: '<NS3:ArrayofString id="%s" %s>%s</NS3:ArrayofString>' % (r, attrs, "".join(items_xml)))
                return '<%s href="#%s"/>' % (name, rid)
            return "<%s %s>%s</%s>" % (name, attrs, "".join(items_xml), name)
        if typ == "boolean":
            text = "true" if value else "false"
        elif typ == "dateTime":
            if value is None:
                return "<%s%s/>" % (name, self.nil())
            text = value.strftime("%Y-%m-%dT%H:%M:%S.000Z")
        else:
            text = str(value)
        if self.multiref and typ == "string":
            rid = self.ref(lambda r: '<%s id="%s" xsi:type="xsd:string">%s</%s>' % ("NS4:string", r, esc(text), "NS4:string"))
            return '<%s href="#%s"/>' % (name, rid)
        return '<%s xsi:type="xsd:%s">%s</%s>' % (name, typ, esc(text), name)

    def envelope(self, op, result, outs, header):
        parts = []
        if header is not None:
            hdr = ('<UserId xsi:type="xsd:string">%s</UserId><SessionId xsi:type="xsd:string">%s</SessionId>'
                   % (esc(header["UserId"]), esc(header["SessionId"])))
            if self.multiref:
                rid = self.ref(lambda r: '<NS1:AuthHeader id="%s" xmlns:NS1="%s">%s</NS1:AuthHeader>' % (r, TYPES_NS, hdr))
                head = '<SOAP-ENV:Header><NS1:AuthHeader xmlns:NS1="%s" href="#%s"/></SOAP-ENV:Header>' % (TYPES_NS, rid)
            else:
                head = '<SOAP-ENV:Header><NS1:AuthHeader xmlns:NS1="%s">%s</NS1:AuthHeader></SOAP-ENV:Header>' % (TYPES_NS, hdr)
        else:
            head = ""
        body = ['<return xsi:type="xsd:int">%d</return>' % result]
        for name, typ, direction in OPS[op]:
            if direction == "out" and name in outs:
                body.append(self.value(name, typ, outs[name]))
        return ('<?xml version="1.0" encoding="utf-8"?>'
                '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:xsd="%s" xmlns:xsi="%s" xmlns:SOAP-ENC="%s" xmlns:NS4="%s">'
                '%s<SOAP-ENV:Body SOAP-ENV:encodingStyle="%s">'
                '<NS2:%sResponse xmlns:NS2="%s">%s</NS2:%sResponse>%s'
                '</SOAP-ENV:Body></SOAP-ENV:Envelope>'
                % (ENV_NS, XSD[self.schema], XSI[self.schema], ENC_NS, XSD[self.schema], head, ENC_NS,
                   op, INTF_NS, "".join(body), op, "".join(self.refs))).encode("utf-8")


def fault_envelope(code, text):
    return ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s">'
            '<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:%s</faultcode>'
            '<faultstring>%s</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (ENV_NS, code, esc(text))).encode("utf-8")


# --------------------------------------------------------------------------
# The service

def now_utc():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


class Service:
    def __init__(self, data_dir, users, update_available, update_dir):
        self.lock = threading.RLock()
        self.data_dir = data_dir
        self.tmp_dir = os.path.join(data_dir, "incoming")
        os.makedirs(self.tmp_dir, exist_ok=True)
        self.users = dict(users)
        self.update_available = update_available
        self.update_dir = update_dir
        self.sessions = {}
        self.jobs = {}
        self.next_job = 1000
        self.docs = {}
        self.next_doc = 0x1F
        self.faults = {}
        self.client_infos = []
        self.served = []  # (operation, "http" or "https") in arrival order
        self.inbox = [self._fax(i) for i in range(3)]

    def _fax(self, i):
        # A small placeholder image: the TIFF byte-order mark and some bytes.
        data = b"II*\x00" + bytes(random.Random(i).getrandbits(8) for _ in range(2000 + i))
        return {"data": data, "date": now_utc() - datetime.timedelta(hours=i + 1), "pages": i + 1,
                "remote": "+49 30 555%04d" % i, "originator": "Absender %d" % (i + 1),
                "called": "+49 30 1234567"}

    # fault script ---------------------------------------------------------
    def set_faults(self, script):
        """Merges the script into the faults; an empty script clears them all."""
        with self.lock:
            if not script:
                self.faults.clear()
            for op, entry in script.items():
                if op != "*" and op not in OPS:
                    raise ValueError("unknown operation " + op)
                unknown = set(entry) - FAULT_KEYS
                if unknown:
                    raise ValueError("unknown fault keys %s" % sorted(unknown))
                if entry:
                    self.faults[op] = dict(entry)
                else:
                    self.faults.pop(op, None)

    def take_fault(self, op):
        with self.lock:
            for key in (op, "*"):
                entry = self.faults.get(key)
                if entry is None:
                    continue
                if "times" in entry:
                    entry["times"] -= 1
                    if entry["times"] <= 0:
                        del self.faults[key]
                return dict(entry)
        return {}

    # operations -----------------------------------------------------------
    def call(self, op, header, v):
        """Returns (result, outs, header_out, attachments{cid: path})."""
        with self.lock:
            session = self.sessions.get(header["SessionId"]) if header else None
            if op == "ClientInfo":
                sid = secrets.token_hex(8).upper()
                self.sessions[sid] = {"user": None, "pending": None, "doc": None, "sms": None}
                self.client_infos.append(dict(v))
                return (201 if self.update_available else 200), {}, {"UserId": "", "SessionId": sid}, {}
            if op == "RequestPassword":
                return (200 if v["UserId"] in self.users else 406), {}, header, {}
            if session is None:
                return 404, {}, header, {}
            if op == "Login":
                if v["UserId"] not in self.users:
                    return 406, {}, header, {}
                if self.users[v["UserId"]] != v["Password"]:
                    return 410, {}, header, {}
                session["user"] = v["UserId"]
                return 200, {}, {"UserId": v["UserId"], "SessionId": header["SessionId"]}, {}
            if op == "Quit":
                self.sessions.pop(header["SessionId"], None)
                return 200, {}, None, {}
            if session["user"] is None:
                return 404, {}, header, {}
            handler = getattr(self, "op_" + op, None)
            if handler is None:
                return 401, {}, header, {}
            result, outs, files = handler(session, v)
            return result, outs, header, files

    def op_GetAccessKey(self, s, v):
        return 200, {"AccessKey": "AK-" + secrets.token_hex(6).upper()}, {}

    def op_RequestUserData(self, s, v):
        return 200, {"UserData": ["KdNr=%s" % s["user"], "Name=Demo account", "Saldo=100,00",
                                  "Waehrung=EUR"]}, {}

    def op_ChangePassword(self, s, v):
        if not v["NewPassword"]:
            return 403, {}, {}
        self.users[s["user"]] = v["NewPassword"]
        return 200, {}, {}

    def _new_doc(self, kind, data):
        doc_id = self.next_doc
        self.next_doc += 1
        self.docs[doc_id] = {"kind": kind, "data": data, "state": "sent", "date": now_utc()}
        return doc_id

    def _doc(self, kind):
        def handler(s, v):
            s["doc"] = (kind, v["Attachment"], v["Master"])
            return 200, {}, {}
        return handler

    op_SendFaxDoc = property(lambda self: self._doc("fax"))
    op_SendBriefDoc = property(lambda self: self._doc("brief"))
    op_SendInvoiceDoc = property(lambda self: self._doc("invoice"))

    def _rcpt(self, kind):
        def handler(s, v):
            if not v["Recipient"]:
                return 403, {}, {}
            return 200, {"ServerDocId": self._new_doc(kind, [v["Recipient"]])}, {}
        return handler

    op_SendFaxRecipient = property(lambda self: self._rcpt("fax"))
    op_SendSMSRcpt = property(lambda self: self._rcpt("sms"))
    op_SendBriefRcpt = property(lambda self: self._rcpt("brief"))
    op_SendInvoiceRcpt = property(lambda self: self._rcpt("invoice"))

    def _job(self, kind):
        def handler(s, v):
            if kind == "sms":
                if s["sms"] is None:
                    return 432, {}, {}
            elif s["doc"] is None or s["doc"][0] != kind:
                return 432, {}, {}
            if not v["JobData"]:
                return 420, {}, {}
            return 200, {"ServerDocId": self._new_doc(kind, v["JobData"])}, {}
        return handler

    op_SendFaxJob = property(lambda self: self._job("fax"))
    op_SendSMSJob = property(lambda self: self._job("sms"))
    op_SendBriefJob = property(lambda self: self._job("brief"))
    op_SendInvoiceJob = property(lambda self: self._job("invoice"))

    def op_SendSMSText(self, s, v):
        if not v["SMSText"]:
            return 420, {}, {}
        s["sms"] = v["SMSText"]
        return 200, {}, {}

    def op_SendSMSOrig(self, s, v):
        return 200, {}, {}

    def op_SendInvoiceBody(self, s, v):
        s["doc"] = ("invoice", v["BodyFile"], True)
        return 200, {}, {}

    def op_SendInvoiceAttachment(self, s, v):
        return 200, {}, {}

    def op_GetJobStatus(self, s, v):
        doc = self.docs.get(v["DocId"])
        if doc is None:
            return 440, {}, {}
        result = -1 if doc["state"] == "cancelled" else 0
        return 200, {"SendResult": result, "SendDate": doc["date"], "RemoteId": "+49 30 5550000"}, {}

    def op_QZEJobStorno(self, s, v):
        doc = self.docs.get(v["DocId"])
        if doc is None:
            return 440, {}, {}
        if doc["state"] == "cancelled":
            return 201, {}, {}
        doc["state"] = "cancelled"
        return 200, {}, {}

    def op_GetInvoice(self, s, v):
        return 200, {"InvoiceData": ["Rechnung=2026-11", "Betrag=12,50"]}, {}

    def op_ExtraPayment(self, s, v):
        return 200, {"NewSaldo": 112.5, "Saldodatum": now_utc(), "RefNr": "R-%d" % random.randint(1000, 9999)}, {}

    def op_RequestFaxMsgCount(self, s, v):
        return 200, {"MsgCount": len(self.inbox), "MsgSize": sum(len(f["data"]) for f in self.inbox)}, {}

    def _fax_answer(self, v, with_numbers):
        if v["MsgId"] >= len(self.inbox):
            return 450, {}, {}
        fax = self.inbox[v["MsgId"]]
        path = os.path.join(self.tmp_dir, "fax-%s.tif" % uuid.uuid4().hex)
        with open(path, "wb") as f:
            f.write(fax["data"])
        cid = uuid.uuid4().hex
        outs = {"FaxImage": cid, "ReceiveDate": fax["date"], "PageCount": fax["pages"],
                "RemoteId": fax["remote"]}
        if with_numbers:
            outs.update({"Originator": fax["originator"], "CalledNumber": fax["called"]})
        return 200, outs, {cid: path}

    def op_RetrieveFaxMsg(self, s, v):
        return self._fax_answer(v, False)

    def op_GetFaxMsg(self, s, v):
        return self._fax_answer(v, True)

    def op_DeleteFaxMsg(self, s, v):
        if v["MsgId"] >= len(self.inbox):
            return 450, {}, {}
        del self.inbox[v["MsgId"]]
        return 200, {}, {}

    def _update_files(self):
        files = []
        if self.update_dir and os.path.isdir(self.update_dir):
            for top, _, names in os.walk(self.update_dir):
                for n in sorted(names):
                    full = os.path.join(top, n)
                    rel = os.path.relpath(full, self.update_dir).replace(os.sep, "\\")
                    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(full), datetime.timezone.utc)
                    files.append((rel, full, stamp.strftime("%Y-%m-%d %H:%M:%S")))
        return files

    def op_GetFileList(self, s, v):
        entries = ["%d#%s#%s" % (i + 1, rel, stamp) for i, (rel, _, stamp) in enumerate(self._update_files())]
        return 200, {"FileCount": len(entries), "FileList": entries}, {}

    def op_GetFiles(self, s, v):
        known = {rel: full for rel, full, _ in self._update_files()}
        wanted = []
        for entry in v["FileList"]:
            fields = entry.split("#")
            if len(fields) < 2 or fields[1] not in known:
                return 403, {}, {}
            wanted.append((fields[1], known[fields[1]]))
        path = os.path.join(self.tmp_dir, "update-%s.zip" % uuid.uuid4().hex)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, full in wanted:
                z.write(full, rel.replace("\\", "/"))
        cid = uuid.uuid4().hex
        return 200, {"UpdateFile": cid}, {cid: path}

    def op_GetNews(self, s, v):
        return 200, {"NewsURL": "https://provider.test/news/index.html"}, {}

    def _store_job(self, s, v):
        archive = v["JobData"]
        keep = os.path.join(self.data_dir, "job-%s.zip" % uuid.uuid4().hex)
        shutil.move(archive.path, keep)
        return {"params": list(v["JobParams"]), "archive": keep, "size": archive.size,
                "sha256": archive.sha256, "user": s["user"]}

    def _activate(self, job):
        job_id = self.next_job
        self.next_job += 1
        job.update({"id": job_id, "status": 1, "released": False, "running": False,
                    "created": now_utc(), "sent": None, "sentok": 0, "journal": None})
        self.jobs[job_id] = job
        return job_id

    def op_JobCreate(self, s, v):
        job_id = self._activate(self._store_job(s, v))
        return 200, {"JobId": job_id, "JobStatus": 1}, {}

    def op_JobSend(self, s, v):
        if not v["JobParams"]:
            return 420, {}, {}
        s["pending"] = self._store_job(s, v)
        return 200, {}, {}

    def op_JobActivate(self, s, v):
        if s["pending"] is None:
            return 420, {"JobId": 0, "JobStatus": 0}, {}
        job_id = self._activate(s["pending"])
        s["pending"] = None
        return 200, {"JobId": job_id, "JobStatus": 1}, {}

    def _own_job(self, s, job_id):
        job = self.jobs.get(job_id)
        return job if job is not None and job["user"] == s["user"] else None

    def op_JobStorno(self, s, v):
        # The answer tells what became of the job: 0 it had already been
        # carried out, 5 it was running and is stopped now, 2 cancelled.
        job = self._own_job(s, v["JobId"])
        if job is None:
            return 440, {"JobStatus": 0}, {}
        if job["status"] == 0:
            return 200, {"JobStatus": 0}, {}
        if job["running"] or job["status"] == 5:
            job["status"] = 5
            job["running"] = False
            return 200, {"JobStatus": 5}, {}
        job["status"] = 2
        return 200, {"JobStatus": 2}, {}

    def op_JobRelease(self, s, v):
        job = self._own_job(s, v["JobId"])
        if job is None:
            return 440, {}, {}
        job["released"] = True
        job["status"] = 1
        return 200, {}, {}

    @staticmethod
    def _param(job, name):
        for line in job["params"]:
            key, _, value = line.partition("=")
            if key.strip().upper() == name:
                return value
        return ""

    def op_JobStatus(self, s, v):
        job = self._own_job(s, v["JobId"])
        if job is None:
            return 440, {}, {}
        own = ("SERVERJOBID", "STATUS", "Z-SENT", "SENTOK")
        lines = [l for l in job["params"] if l.partition("=")[0].strip().upper() not in own]
        lines += ["SERVERJOBID=%d" % job["id"], "STATUS=%d" % job["status"]]
        if job["sent"]:
            lines.append("Z-SENT=%s" % job["sent"])
        lines.append("SENTOK=%d" % job["sentok"])
        return 200, {"Status": lines}, {}

    def _journal_lines(self, job):
        """The journal as lines of fields: address, record id (hex), result,
        note, date, time, duration."""
        if job["journal"] is not None:
            return job["journal"]
        when = job["created"].astimezone()
        date, clock = when.strftime("%d.%m.%y"), when.strftime("%H:%M:%S")
        lines = [["+49 30 55500%02d" % n, "%X" % (n + 1), "OK:FAX%02d" % n, "", date, clock, "35"]
                 for n in range(3)]
        lines.append(["+49 30 5559999", "1F", "* Busy *", "Besetzt (Wähler)", date, clock, "0"])
        return lines

    def op_JobProtokoll(self, s, v):
        job = self._own_job(s, v["JobId"])
        if job is None:
            return 440, {}, {}
        lines = self._journal_lines(job)
        if not lines:
            return 201, {}, {}
        # The journal file: named after the client's job identifier,
        # Windows-1252, CR LF, fields separated by NUL.
        name = self._param(job, "JOBID") or str(job["id"])
        text = "".join("\0".join(str(f) for f in fields) + "\r\n" for fields in lines)
        path = os.path.join(self.tmp_dir, "journal-%s.zip" % uuid.uuid4().hex)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(name + ".spr", text.encode("cp1252"))
        cid = uuid.uuid4().hex
        return 200, {"Protokoll": cid}, {cid: path}

    def control_job(self, order):
        """POST /_control/job: sets a job's state. Keys: "id" (required),
        "status", "running" (cancel then stops it: 5), "sent" (send time,
        "YYYY-MM-DD HH:MM:SS" UTC), "sentok", "journal" (list of field lists,
        [] for none yet)."""
        with self.lock:
            job = self.jobs.get(int(order["id"]))
            if job is None:
                raise ValueError("no job %s" % order["id"])
            for key in ("status", "sentok"):
                if key in order:
                    job[key] = int(order[key])
            if "running" in order:
                job["running"] = bool(order["running"])
            if "sent" in order:
                job["sent"] = order["sent"] or None
            if "journal" in order:
                journal = order["journal"]
                if journal is not None and not (isinstance(journal, list) and
                                                all(isinstance(l, list) for l in journal)):
                    raise ValueError("journal: a list of field lists")
                job["journal"] = journal

    def jobs_report(self):
        with self.lock:
            return {str(k): {"params": j["params"], "size": j["size"], "sha256": j["sha256"],
                             "status": j["status"], "released": j["released"],
                             "running": j["running"]}
                    for k, j in self.jobs.items()}


# --------------------------------------------------------------------------
# HTTP

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuazelStandin/1.0"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("standin: " + (fmt % args) + "\n")

    def send_body(self, status, content_type, body, rate=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.write_slow(body, rate)

    def write_slow(self, data, rate):
        if not rate:
            self.wfile.write(data)
            return
        step = max(1, int(rate) // 10)
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            time.sleep(0.1)

    def do_GET(self):
        if self.path == "/_control/jobs":
            body = json.dumps(self.server.service.jobs_report()).encode()
            return self.send_body(200, "application/json", body)
        if self.path == "/_control/clients":
            body = json.dumps(self.server.service.client_infos).encode()
            return self.send_body(200, "application/json", body)
        if self.path == "/_control/served":
            with self.server.service.lock:
                served = [{"op": op, "scheme": scheme} for op, scheme in self.server.service.served]
            return self.send_body(200, "application/json", json.dumps(served).encode())
        self.send_body(404, "text/plain", b"not found\n")

    def proxy_authorized(self):
        value = self.headers.get("Proxy-Authorization", "")
        if not value.startswith("Basic "):
            return False
        try:
            return base64.b64decode(value[6:]).decode("utf-8") == self.server.proxy_auth
        except (ValueError, UnicodeDecodeError):
            return False

    def read_plain(self, length):
        if length > MAX_XML:
            raise SoapError("request too large")
        return self.rfile.read(length)

    def do_POST(self):
        service = self.server.service
        length = int(self.headers.get("Content-Length") or -1)
        if length < 0 or length > MAX_BODY:
            return self.send_body(411, "text/plain", b"Content-Length required\n")
        if self.path == "/_control/job":
            try:
                service.control_job(json.loads(self.rfile.read(length) or b"{}"))
            except (ValueError, AttributeError, KeyError, TypeError) as e:
                return self.send_body(400, "text/plain", str(e).encode() + b"\n")
            return self.send_body(200, "text/plain", b"ok\n")
        if self.path == "/_control/faults":
            try:
                service.set_faults(json.loads(self.rfile.read(length) or b"{}"))
            except (ValueError, AttributeError) as e:
                return self.send_body(400, "text/plain", str(e).encode() + b"\n")
            return self.send_body(200, "text/plain", b"ok\n")
        path = self.path
        if path.startswith("http://"):
            # Asked as an HTTP proxy: the request names the whole address.
            if self.server.proxy_auth and not self.proxy_authorized():
                self.rfile.read(length)
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="standin"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            path = urllib.parse.urlsplit(path).path
        elif self.server.proxy_auth:
            self.rfile.read(length)
            return self.send_body(403, "text/plain", b"only through the proxy\n")
        if not path.endswith("/soap/iquazel") or path.split("/")[1] not in ("quazelws.exe", "quazelws2.exe"):
            self.rfile.read(length)
            return self.send_body(404, "text/plain", b"not found\n")
        ctype = self.headers.get("Content-Type", "")
        action = self.headers.get("SOAPAction", "")
        incoming = tempfile.mkdtemp(dir=service.tmp_dir)
        try:
            try:
                lower = ctype.lower()
                if lower.startswith("multipart/related"):
                    params = dict(p.strip().split("=", 1) for p in ctype.split(";")[1:] if "=" in p)
                    boundary = params.get("boundary", "").strip('"').encode()
                    if not boundary:
                        raise SoapError("multipart without boundary")
                    xml, attachments = parse_multipart(self.rfile, length, boundary, incoming)
                elif lower.startswith("text/xml") and "charset=utf-8" in lower.replace(" ", ""):
                    xml, attachments = self.read_plain(length), {}
                else:
                    self.read_plain(length)
                    raise SoapError("content type must be text/xml; charset=utf-8 or multipart/related")
                op, header, values = read_request(xml, action, attachments)
            except SoapError as e:
                return self.send_body(500, "text/xml; charset=utf-8", fault_envelope("Client", str(e)))
            self.answer(op, header, values)
        finally:
            shutil.rmtree(incoming, ignore_errors=True)

    def answer(self, op, header, values):
        service = self.server.service
        with service.lock:
            service.served.append((op, self.server.scheme))
        fault = service.take_fault(op)
        if fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if fault.get("httpStatus"):
            return self.send_body(int(fault["httpStatus"]), "text/plain", b"scripted status\n")
        if fault.get("nonXml"):
            return self.send_body(200, "text/html", b"<html><body>Service temporarily unavailable</body>")
        if fault.get("soapFault"):
            return self.send_body(500, "text/xml; charset=utf-8", fault_envelope("Server", fault["soapFault"]))
        if "result" in fault:
            result, outs, head, files = int(fault["result"]), {}, header, {}
        else:
            result, outs, head, files = service.call(op, header, values)
        if fault.get("noHeader"):
            head = None
        writer = AnswerWriter(bool(fault.get("multiRef")), 1999 if fault.get("schema1999") else 2001)
        envelope = writer.envelope(op, result, outs, head)
        rate = fault.get("slowDownload")
        if not files:
            return self.send_body(200, "text/xml; charset=utf-8", envelope, rate)
        boundary = "MIME_boundary" + uuid.uuid4().hex
        head_part = ("--%s\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <rootpart>\r\n\r\n"
                     % boundary).encode() + envelope
        pieces = [head_part]
        sizes = len(head_part)
        for cid, path in files.items():
            ph = ("\r\n--%s\r\nContent-Type: application/octet-stream\r\nContent-ID: <%s>\r\n"
                  "Content-Transfer-Encoding: binary\r\n\r\n" % (boundary, cid)).encode()
            pieces.append(ph)
            pieces.append(path)
            sizes += len(ph) + os.path.getsize(path)
        tail = ("\r\n--%s--\r\n" % boundary).encode()
        pieces.append(tail)
        sizes += len(tail)
        self.send_response(200)
        self.send_header("Content-Type", 'multipart/related; type="text/xml"; start="<rootpart>"; boundary=%s' % boundary)
        self.send_header("Content-Length", str(sizes))
        self.end_headers()
        try:
            for p in pieces:
                if isinstance(p, bytes):
                    self.write_slow(p, rate)
                else:
                    with open(p, "rb") as f:
                        while True:
                            block = f.read(64 * 1024)
                            if not block:
                                break
                            self.write_slow(block, rate)
        finally:
            for path in files.values():
                try:
                    os.remove(path)
                except OSError:
                    pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, service, verbose, tls_context=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.service = service
        self.verbose = verbose
        self.proxy_auth = None
        self.scheme = "http" if tls_context is None else "https"
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def is_loopback(host):
    return host in ("localhost", "::1") or host.startswith("127.")


def make_server(args):
    if not is_loopback(args.host):
        raise SystemExit("standin: listens on loopback addresses only")
    if getattr(args, "https_port", None) is not None and not args.tls_cert:
        raise SystemExit("standin: --https-port needs --tls-cert and --tls-key")
    # The program takes only a whole number as a customer number; "demo"
    # serves the SOAP library's own tests.
    users = {"12345": "demo", "demo": "demo"}
    for u in args.user or []:
        uid, _, pw = u.partition(":")
        users[uid] = pw
    data_dir = args.data_dir or tempfile.mkdtemp(prefix="quazel-standin-")
    os.makedirs(data_dir, exist_ok=True)
    service = Service(data_dir, users, args.update_available, args.update_dir)
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            service.set_faults(json.load(f))
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    https_port = getattr(args, "https_port", None)
    if https_port is not None:
        # Plain HTTP on --port, HTTPS on --https-port, one service behind both.
        server = Server((args.host, args.port), service, args.verbose)
        server.secure = Server((args.host, https_port), service, args.verbose, context)
        server.secure.proxy_auth = getattr(args, "proxy_auth", None)
    else:
        server = Server((args.host, args.port), service, args.verbose, context)
        server.secure = None
    server.proxy_auth = getattr(args, "proxy_auth", None)
    # A folder of its own making goes when the stand-in ends.
    server.own_data_dir = None if args.data_dir else data_dir
    return server


def remove_own_data(server):
    if getattr(server, "own_data_dir", None):
        shutil.rmtree(server.own_data_dir, ignore_errors=True)


def write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, path)


class TestResponder(socketserver.StreamRequestHandler):
    """The provider's own protocol as far as the connection set-up needs it."""

    def handle(self):
        try:
            if self.server.tls_context is not None:
                self.connection.settimeout(10)
                tls = self.server.tls_context.wrap_socket(self.connection, server_side=True)
                rfile, wfile = tls.makefile("rb"), tls.makefile("wb")
            else:
                rfile, wfile = self.rfile, self.wfile
            line = rfile.readline(8192)
            if line.strip().upper() == b"TEST":
                code = self.server.test_reply
                wfile.write(b"%d %s\r\n" % (code, b"OK" if code == 200 else b"not logged in"))
            else:
                wfile.write(b"500 unknown command\r\n")
            wfile.flush()
        except (OSError, ssl.SSLError):
            pass


class TestResponderServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_test_responder(args):
    if not is_loopback(args.host):
        raise SystemExit("standin: listens on loopback addresses only")
    server = TestResponderServer((args.host, args.port), TestResponder)
    server.test_reply = args.test_reply
    server.tls_context = None
    if args.tls_cert:
        server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls_context.load_cert_chain(args.tls_cert, args.tls_key)
    return server


# --------------------------------------------------------------------------
# Self-test: a small client of its own talks to a server in this process.

class MiniClient:
    def __init__(self, port):
        self.port = port
        self.header = None

    # How the parameters are typed: the array's xsi:type and SOAP-ENC:arrayType
    # attributes, the items' xsi:type, and whether plain values carry xsi:type.
    STYLES = {
        "typed": ('xmlns:a="%s" xsi:type="a:ArrayofString" ' % TYPES_NS, 'SOAP-ENC:arrayType="xsd:string[%d]"', "", True),
        "untyped": ("", 'SOAP-ENC:arrayType="xsd:string[%d]"', "", False),
        "arrayTypeOnly": ("", 'SOAP-ENC:arrayType="xsd:string[%d]"', ' xsi:type="xsd:string"', True),
        "encArray": ('xsi:type="SOAP-ENC:Array" ', 'SOAP-ENC:arrayType="xsd:string[]"', "", True),
        "noArrayType": ('xmlns:a="%s" xsi:type="a:ArrayofString"' % TYPES_NS, "", "", True),
        "bareArray": ("", "", "", True),
        "wrongCount": ("", 'SOAP-ENC:arrayType="xsd:string[%d1]"', "", True),
        "wrongArrayType": ('xsi:type="xsd:string" ', 'SOAP-ENC:arrayType="xsd:string[%d]"', "", True),
        "wrongItemType": ("", 'SOAP-ENC:arrayType="xsd:string[%d]"', ' xsi:type="xsd:int"', True),
    }

    def call(self, op, params, attachments=(), expect_status=200, style="typed"):
        head = ""
        if self.header:
            head = ('<SOAP-ENV:Header><h:AuthHeader xmlns:h="%s"><UserId>%s</UserId><SessionId>%s</SessionId>'
                    '</h:AuthHeader></SOAP-ENV:Header>' % (TYPES_NS, esc(self.header[0]), esc(self.header[1])))
        array_type, array_size, item_type, scalar_typed = self.STYLES[style]
        body = []
        for name, typ, value in params:
            if typ == "array":
                attrs = array_type + (array_size % len(value) if "%d" in array_size else array_size)
                body.append('<%s %s>%s</%s>'
                            % (name, attrs, "".join("<item%s>%s</item>" % (item_type, esc(i)) for i in value), name))
            elif typ == "attachment":
                body.append('<%s href="cid:%s"/>' % (name, value))
            elif scalar_typed:
                body.append('<%s xsi:type="xsd:%s">%s</%s>' % (name, typ, esc(value), name))
            else:
                body.append('<%s>%s</%s>' % (name, esc(value), name))
        env = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:SOAP-ENC="%s" '
               'xmlns:xsd="%s" xmlns:xsi="%s">%s<SOAP-ENV:Body><o:%s xmlns:o="%s">%s</o:%s></SOAP-ENV:Body>'
               '</SOAP-ENV:Envelope>' % (ENV_NS, ENC_NS, XSD[2001], XSI[2001], head, op, INTF_NS,
                                         "".join(body), op)).encode()
        if attachments:
            b = "MIME_boundarySELFTEST"
            data = ("--%s\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" % b).encode() + env
            for cid, payload in attachments:
                data += ("\r\n--%s\r\nContent-ID: <%s>\r\nContent-Transfer-Encoding: binary\r\n\r\n" % (b, cid)).encode() + payload
            data += ("\r\n--%s--\r\n" % b).encode()
            ctype = "multipart/related; type=\"text/xml\"; boundary=%s" % b
        else:
            data, ctype = env, "text/xml; charset=utf-8"
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        conn.request("POST", "/quazelws.exe/soap/iquazel", data,
                     {"Content-Type": ctype, "SOAPAction": '"%s%s"' % (ACTION_PREFIX, op)})
        resp = conn.getresponse()
        raw = resp.read()
        assert resp.status == expect_status, (op, resp.status, raw[:300])
        parts = {}
        rtype = resp.getheader("Content-Type", "")
        if rtype.startswith("multipart/"):
            boundary = rtype.split("boundary=")[1].strip().encode()
            chunks = raw.split(b"--" + boundary)
            xml = chunks[1].split(b"\r\n\r\n", 1)[1][:-2]
            for c in chunks[2:-1]:
                h, payload = c.split(b"\r\n\r\n", 1)
                cid = [l.split(b":", 1)[1].strip()[1:-1].decode() for l in h.split(b"\r\n") if l.lower().startswith(b"content-id")][0]
                parts[cid] = payload[:-2]
        else:
            xml = raw
        return Reply(xml, parts)


class Reply:
    def __init__(self, xml, parts):
        self.root = ET.fromstring(xml)
        self.parts = parts
        body = self.root.find("{%s}Body" % ENV_NS)
        self.refs = {e.get("id"): e for e in body.iter() if e.get("id")}
        self.answer = body[0]
        hdr = self.root.find("{%s}Header/{%s}AuthHeader" % (ENV_NS, TYPES_NS))
        self.header = None
        if hdr is not None:
            hdr = self.resolve(hdr)
            self.header = (hdr.find("UserId").text or "", hdr.find("SessionId").text or "")

    def resolve(self, e):
        while e is not None and (e.get("href") or "").startswith("#"):
            e = self.refs.get(e.get("href")[1:])
        return e

    def get(self, name):
        return self.resolve(self.answer.find(name))

    def result(self):
        return int(self.get("return").text)

    def array(self, name):
        return [self.resolve(i).text or "" for i in self.get(name)]


def self_test():
    args = argparse.Namespace(host="127.0.0.1", port=0, user=["K1:pw"], data_dir=None, script=None,
                              tls_cert=None, tls_key=None, update_available=True, update_dir=None,
                              verbose=False)
    update_dir = tempfile.mkdtemp(prefix="standin-update-")
    with open(os.path.join(update_dir, "merowin"), "wb") as f:
        f.write(b"new program")
    args.update_dir = update_dir
    server = make_server(args)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    c = MiniClient(port)
    try:
        r = c.call("ClientInfo", [("ProductCode", "string", "QZP"), ("Version", "int", 610),
                                  ("LanguageId", "int", 1), ("OSVersion", "int", 0),
                                  ("ClientId", "string", "none")])
        assert r.result() == 201 and r.header and r.header[1], "ClientInfo"
        c.header = ("", r.header[1])
        assert c.call("Login", [("UserId", "string", "K1"), ("Password", "string", "bad"),
                                ("Version", "string", "")]).result() == 410
        assert c.call("Login", [("UserId", "string", "K1"), ("Password", "string", "pw"),
                                ("Version", "string", "")]).result() == 200
        c.header = ("K1", c.header[1])
        payload = os.urandom(1024 * 1024) + b"\r\n--MIME_boundarySELFTES"  # near-boundary bytes
        r = c.call("JobSend", [("JobParams", "array", ["Name=Test", "Tarif=2"]),
                               ("JobData", "attachment", "job1")], [("job1", payload)])
        assert r.result() == 200, "JobSend"
        r = c.call("JobActivate", [])
        job_id = int(r.get("JobId").text)
        assert r.result() == 200 and job_id >= 1000, "JobActivate"
        report = server.service.jobs_report()[str(job_id)]
        assert report["sha256"] == hashlib.sha256(payload).hexdigest(), "archive hash"
        r = c.call("JobStatus", [("JobId", "int", job_id)])
        assert r.array("Status") == ["Name=Test", "Tarif=2", "SERVERJOBID=%d" % job_id, "STATUS=1",
                                     "SENTOK=0"], "JobStatus"
        r = c.call("JobProtokoll", [("JobId", "int", job_id)])
        cid = r.get("Protokoll").get("href")[4:]
        with zipfile.ZipFile(io.BytesIO(r.parts[cid])) as z:
            text = z.read("%d.spr" % job_id).decode("cp1252")
        assert "Besetzt (Wähler)" in text and "\0* Busy *\0" in text, "journal"
        assert c.call("JobRelease", [("JobId", "int", job_id)]).result() == 200
        server.service.control_job({"id": job_id, "status": 1, "running": True})
        r = c.call("JobStorno", [("JobId", "int", job_id)])
        assert r.result() == 200 and r.get("JobStatus").text == "5", "cancel while running"
        server.service.control_job({"id": job_id, "status": 0, "sent": "2026-01-02 03:04:05",
                                    "sentok": 4, "journal": []})
        r = c.call("JobStorno", [("JobId", "int", job_id)])
        assert r.get("JobStatus").text == "0", "cancel when done"
        assert "Z-SENT=2026-01-02 03:04:05" in c.call("JobStatus", [("JobId", "int", job_id)]).array("Status")
        assert c.call("JobProtokoll", [("JobId", "int", job_id)]).result() == 201, "no journal yet"
        assert c.call("JobStorno", [("JobId", "int", 99999)]).result() == 440
        r = c.call("GetFileList", [("ProductCode", "string", "QZP")])
        entries = r.array("FileList")
        assert int(r.get("FileCount").text) == 1 and entries[0].split("#")[1] == "merowin"
        r = c.call("GetFiles", [("ProductCode", "string", "QZP"), ("FileList", "array", entries)])
        cid = r.get("UpdateFile").get("href")[4:]
        with zipfile.ZipFile(io.BytesIO(r.parts[cid])) as z:
            assert z.read("merowin") == b"new program"
        r = c.call("RequestFaxMsgCount", [])
        assert int(r.get("MsgCount").text) == 3
        r = c.call("GetFaxMsg", [("MsgId", "unsignedInt", 1)])
        assert r.parts[r.get("FaxImage").get("href")[4:]].startswith(b"II*\x00")
        assert c.call("DeleteFaxMsg", [("MsgId", "unsignedInt", 7)]).result() == 450
        assert c.call("SendSMSJob", [("JobData", "array", ["0170 1"])]).result() == 432
        assert c.call("SendSMSText", [("SMSText", "string", "Hallo")]).result() == 200
        r = c.call("SendSMSJob", [("JobData", "array", ["0170 1"])])
        doc = int(r.get("ServerDocId").text)
        assert c.call("GetJobStatus", [("DocId", "unsignedInt", doc)]).result() == 200
        assert c.call("QZEJobStorno", [("DocId", "unsignedInt", doc)]).result() == 200
        assert c.call("QZEJobStorno", [("DocId", "unsignedInt", doc)]).result() == 201
        # Scripted faults.
        server.service.set_faults({"JobStatus": {"multiRef": True, "schema1999": True, "times": 1}})
        r = c.call("JobStatus", [("JobId", "int", job_id)])
        assert r.array("Status")[:2] == ["Name=Test", "Tarif=2"] and r.header[0] == "K1"
        server.service.set_faults({"GetNews": {"soapFault": "boom", "times": 1}})
        r = c.call("GetNews", [], expect_status=500)
        assert r.answer.find("faultstring").text == "boom"
        server.service.set_faults({"GetNews": {"result": 402, "noHeader": True, "times": 1}})
        r = c.call("GetNews", [])
        assert r.result() == 402 and r.header is None
        server.service.set_faults({"GetNews": {"drop": True, "times": 1}})
        try:
            c.call("GetNews", [])
            raise AssertionError("drop")
        except (http.client.HTTPException, ConnectionError):
            pass
        # Requests the service refuses: wrong action, wrong type, no header.
        r = c.call("GetNews", [])
        assert r.result() == 200
        saved = c.header
        c.header = None
        assert c.call("GetNews", []).result() == 404
        c.header = saved
        assert c.call("JobRelease", [("JobId", "string", "x")], expect_status=500) is not None
        # What SOAP 1.1 encoding allows is accepted: values without xsi:type,
        # arrays typed by SOAP-ENC:arrayType alone or as SOAP-ENC:Array.
        assert c.call("Login", [("UserId", "string", "K1"), ("Password", "string", "pw"),
                                ("Version", "string", "")], style="untyped").result() == 200
        assert c.call("JobRelease", [("JobId", "int", job_id)], style="untyped").result() == 200
        assert c.call("JobRelease", [("JobId", "int", "x")], style="untyped", expect_status=500)
        for style in ("untyped", "arrayTypeOnly", "encArray", "noArrayType"):
            r = c.call("JobSend", [("JobParams", "array", ["Name=%s" % style, "Tarif=1"]),
                                   ("JobData", "attachment", "j")], [("j", b"PK")], style=style)
            assert r.result() == 200, ("JobSend", style)
            r = c.call("JobActivate", [])
            r = c.call("JobStatus", [("JobId", "int", int(r.get("JobId").text))], style=style)
            assert r.array("Status")[:2] == ["Name=%s" % style, "Tarif=1"], ("array", style)
        # A type that is given must fit.
        for style in ("bareArray", "wrongCount", "wrongArrayType", "wrongItemType"):
            r = c.call("JobSend", [("JobParams", "array", ["Name=x"]), ("JobData", "attachment", "j")],
                       [("j", b"PK")], style=style, expect_status=500)
            assert r.answer.find("faultcode").text == "SOAP-ENV:Client", style
        assert c.call("Quit", []).result() == 200
        assert c.call("GetNews", []).result() == 404
    finally:
        server.shutdown()
        remove_own_data(server)
        shutil.rmtree(update_dir, ignore_errors=True)
    print("standin self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", type=int, default=8080, help="port; 0 picks a free one")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--tls-cert", help="PEM certificate chain: serve HTTPS")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--https-port", type=int,
                        help="serve HTTPS (with --tls-cert) on this port and plain HTTP on --port, "
                             "one service behind both; 0 picks a free one")
    parser.add_argument("--https-port-file", help="write the HTTPS port here once listening")
    parser.add_argument("--user", action="append", help="account ID:PASSWORD (12345:demo and demo:demo are always there)")
    parser.add_argument("--data-dir", help="folder for received archives (default: a new temporary folder)")
    parser.add_argument("--update-dir", help="folder whose files make the update file list")
    parser.add_argument("--update-available", action="store_true", help="ClientInfo answers 201")
    parser.add_argument("--script", help="JSON fault script {operation: {key: value}}")
    parser.add_argument("--proxy-auth", help="USER:PASSWORD: act as an HTTP proxy that asks for these credentials")
    parser.add_argument("--test-reply", type=int,
                        help="CODE: serve the provider's own protocol instead (over TLS with --tls-cert): "
                             "the command TEST is answered with CODE")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    server = make_test_responder(args) if args.test_reply is not None else make_server(args)
    # Ended by its starter (SIGTERM) as by Ctrl+C: its own data folder goes.
    # Set before the ports are told, which is when a starter may end it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        serve(server, args)
    except KeyboardInterrupt:
        pass
    finally:
        remove_own_data(server)
    return 0


def serve(server, args):
    secure = getattr(server, "secure", None)
    if secure is not None:
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        if args.https_port_file:
            write_port_file(args.https_port_file, secure.server_address[1])
        print("standin: https on %s port %d" % (args.host, secure.server_address[1]), flush=True)
    port = server.server_address[1]
    if args.port_file:
        write_port_file(args.port_file, port)
    scheme = "https" if args.tls_cert and secure is None else "http"
    print("standin: %s on %s port %d" % (scheme, args.host, port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
