"""Reads a received mail with Python's own email parser (run with /usr/bin/python3).

    mail_parts.py FILE  ->  JSON: the headers the tests look at, and each attachment with the
                            names of the files inside it when it is a zip archive.
"""
import email
import email.policy
import io
import json
import sys
import zipfile

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
result = {key: str(message.get(key, "")) for key in ("From", "To", "Reply-To", "Subject", "X-Priority")}
result["attachments"] = []
for part in message.iter_attachments():
    data = part.get_content()
    entry = {"name": part.get_filename(), "size": len(data)}
    if zipfile.is_zipfile(io.BytesIO(data)):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            entry["files"] = sorted(z.namelist())
            entry["sizes"] = [z.getinfo(n).file_size for n in sorted(z.namelist())]
    result["attachments"].append(entry)
print(json.dumps(result))
