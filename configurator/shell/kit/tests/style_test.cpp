#include "kit/style.h"

#include <QGroupBox>
#include <QImage>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <memory>

using namespace tunedeck::kit;

// Group box frames drawn in bands are the frames the style draws whole, pixel for pixel:
// with and without a title or check box, low boxes whose frame is empty below the title,
// and boxes taller than a band by less than a row, by a row and by several bands.
TEST(FrameBandsStyle, GroupBoxFramesAreTheStylesOwnPixels) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ASSERT_TRUE(fusion);
    FrameBandsStyle bands(QStringLiteral("fusion"));
    struct Kind {
        const char* title;
        bool checkable;
    };
    for (const Kind& kind : {Kind{"", false}, Kind{"Inter-LSB (ILSB) Mode", false}, Kind{"&Checkable", true},
                             Kind{"", true}})
        for (int height : {14, 20, 40, 47, 48, 49, 70, 95, 96, 97, 100, 150, 333, 500})
            for (int width : {20, 250}) {
                QGroupBox box;
                box.setTitle(QString::fromLatin1(kind.title));
                box.setCheckable(kind.checkable);
                box.resize(width, height);
                box.setStyle(fusion.get());
                const QImage whole = box.grab().toImage();
                box.setStyle(&bands);
                const QImage banded = box.grab().toImage();
                EXPECT_EQ(whole, banded) << "\"" << kind.title << "\" " << width << "x" << height;
            }
}
