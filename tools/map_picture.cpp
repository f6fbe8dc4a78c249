#include "tools/map_picture.h"

#include "mapview/map_paint.h"

#include <QImage>
#include <QString>

#include <stdexcept>

namespace quillfen::records::tool {

void write_map_png(const analysis::NodeMap &map, const std::string &file) {
    const std::unique_ptr<MapData> record = analysis::node_map_record(map);
    QImage picture(record->cols * MAP_CELL_WIDTH, record->rows * MAP_CELL_HEIGHT,
                   QImage::Format_RGB32);
    PaintMap(&picture, *record, MapPointer{});
    if (!picture.save(QString::fromStdString(file), "PNG"))
        throw std::runtime_error("cannot write " + file);
}

}  // namespace quillfen::records::tool
