#!/usr/bin/env python3
"""Writes assets/api.docx: a small Word document, in Chinese, describing the two request forms
of the generation service. The stand-in service serves it as /api/api.docx.

The package holds only what Word needs (content types, the package relationship and the main
document) and is written with fixed timestamps, so that running this again gives the same bytes.

    python3 tools/make_api_docx.py [output path]
"""

import sys
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

BOUNDARY = "----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE"

# (kind, text): "title", "heading", "text" or "code".
CONTENT = [
    ("title", "生成服务接口说明"),
    ("text", "本文档由本地替身服务提供，说明客户端发往生成服务的两种请求及其应答。"
             "两种请求都以 POST 发往同一地址：http://<服务器>/api.php。"),
    ("heading", "一、单篇文章：签名表单"),
    ("text", "请求头 Content-Type: application/x-www-form-urlencoded。请求体是下面一行文字，"
             "字段按此顺序，任何内容都不做百分号编码，str 中的“+”“/”“=”原样出现："),
    ("code", "id=vip&user=admin&str=<str>&num=1&sign=<sign>"),
    ("text", "id 恒为 vip，user 恒为 admin，num 恒为 1（多次生成就是多次请求）。"),
    ("text", "str：文章中的每个换行先换成反斜杠和字母 n 两个字符，再由 GBK 转为 UTF-8，"
             "最后做 Base64 编码（标准字母表，用“=”补齐）。空文章的 str 为空。"),
    ("text", "sign：签名密钥 SigningKey（15 个字符）后接 str，取其 MD5，写成 32 位小写十六进制。"),
    ("text", "例：文章 abc 的 str 为 YWJj；文章 ?>> 的 str 为 Pz4+，请求体中写作 str=Pz4+&num=1。"),
    ("heading", "二、批量文件：multipart 上传"),
    ("text", "请求头（冒号后没有空格）："),
    ("code", "Content-Type:multipart/form-data; boundary=" + BOUNDARY),
    ("text", "请求体逐字节如下，每行以回车换行结束，文件内容原样放入，不论其编码："),
    ("code", "--" + BOUNDARY),
    ("code", 'Content-Disposition: form-data; name="num"'),
    ("code", ""),
    ("code", "1"),
    ("code", "--" + BOUNDARY),
    ("code", 'Content-Disposition: form-data; name="file"; filename="<文件名>"'),
    ("code", "Content-Type: text/plain"),
    ("code", ""),
    ("code", "<文件内容>"),
    ("code", "--" + BOUNDARY + "--"),
    ("text", "最后的“--”之后没有换行。文件名是路径中最后一个反斜杠之后的部分，为 GBK 字节；"
             "其中的双引号、回车、换行分别写作 %22、%0D、%0A。上传不带签名。"),
    ("heading", "三、应答"),
    ("text", "应答体是 UTF-8 编码的 JSON 对象。客户端读取两个成员："),
    ("code", '{"str":"改写后的文本","ck":"原创度检测结果"}'),
    ("text", "单篇文章的 str 中，换行仍以反斜杠加 n 表示；上传的 str 是改写后的文件内容，"
             "客户端转为 GBK 后写入保存目录。本地替身服务的上传应答另有 file（文件名）与 "
             "encoding（文件按 UTF-8 还是 GBK 读取）两个成员。"),
    ("text", "请求有误（签名不符、字段缺失、Base64 或 multipart 格式不对）时，应答为 HTTP 4xx，"
             '应答体形如 {"error":"原因"}，不含 str。'),
]

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">\
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>\
<Default Extension="xml" ContentType="application/xml"/>\
<Override PartName="/word/document.xml" \
ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>\
</Types>
"""

PACKAGE_RELATIONSHIPS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\
<Relationship Id="rId1" \
Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" \
Target="word/document.xml"/>\
</Relationships>
"""

FONTS = {
    "code": '<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:eastAsia="SimSun"/>',
    "other": '<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="SimSun"/>',
}
# Half-points.
SIZES = {"title": 36, "heading": 28, "text": 21, "code": 18}


def paragraph(kind, text):
    run_properties = FONTS["code" if kind == "code" else "other"]
    if kind in ("title", "heading"):
        run_properties += "<w:b/>"
    run_properties += '<w:sz w:val="%d"/><w:szCs w:val="%d"/>' % (SIZES[kind], SIZES[kind])
    spacing = '<w:spacing w:before="0" w:after="%d"/>' % (0 if kind == "code" else 120)
    justify = '<w:jc w:val="center"/>' if kind == "title" else ""
    return ('<w:p><w:pPr>%s%s</w:pPr><w:r><w:rPr>%s</w:rPr>'
            '<w:t xml:space="preserve">%s</w:t></w:r></w:p>'
            % (spacing, justify, run_properties, escape(text)))


def document():
    body = "".join(paragraph(kind, text) for kind, text in CONTENT)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            '<w:body>%s<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>'
            '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" '
            'w:header="720" w:footer="720" w:gutter="0"/></w:sectPr></w:body></w:document>\n'
            % body)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "assets" / "api.docx"
    parts = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", PACKAGE_RELATIONSHIPS),
        ("word/document.xml", document()),
    ]
    with zipfile.ZipFile(out, "w") as package:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            package.writestr(info, text.encode("utf-8"))


if __name__ == "__main__":
    main()
