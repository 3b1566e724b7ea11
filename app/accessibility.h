// What a screen reader learns of the window: a name for every control, a description where it
// helps, and the window's role.
#pragma once

class QWidget;

// Names the controls of `window`, found by their object names: each box by the text of its
// label (which becomes the box's buddy, so that the two are tied for assistive tools too), the
// usage text, the picture and the browser boxes by what they show; buttons, labels and tabs keep
// their captions. Descriptions tell the pass count's range, the article box's start key, that
// files can also be dropped, and what each status label reports. The status labels keep their
// text as their name, so that the toolkit announces each change of it as a change of name.
// The window itself is presented as a window rather than as a plain area.
void DescribeForScreenReaders(QWidget& window);
