/*
 * Joins fixed Chinese wording to the product's host and support number. The Qt texts convert those
 * values with BoxFromText, while the usage text is built as GBK bytes from the start.
 */
#include "app/window_texts.h"

#include "app/box_text.h"
#include "generation/product.h"
#include "text/codepage.h"

QString WindowTitle() {
    return QStringLiteral(
               "澄翼原创内容生成软件 -全网独家原创算法（非近义词伪原创）适合任何行业使用 "
               "官方网址：") +
           BoxFromText(ProductHost);
}

QString SiteOrigin() { return QStringLiteral("http://") + BoxFromText(ProductHost); }

Text UsageText() {
    const Text introduction = Utf8ToGbk(
        "使用说明：\r\n\r\n"
        "您只需将互联网的文章复制到待原创处理区，然后进行原创处理（本站全网独家原创算法，"
        "并非是市面上的垃圾近义词替换的伪原创）\r\n"
        "本站原创处理的内容原创率在百分之95以上，而且拥有高质量的可读性，支持批量处理！"
        "同时本站支持开发者api调用处理，\r\n\r\n"
        "调用接口说明地址 ");
    // The Chinese pieces go through Utf8ToGbk before they are joined; ProductHost, SupportQq and
    // the ASCII pieces are appended as they are.
    return introduction + "http://" + ProductHost + "/api/api.docx" + Utf8ToGbk("    官方网址 ") +
           ProductHost + Utf8ToGbk(" 客服QQ ") + SupportQq;
}

QString ExchangeLinksText() {
    return QStringLiteral("交换友情交换联系客服QQ ") + BoxFromText(SupportQq);
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/chengyi/chengyi.png")); }
