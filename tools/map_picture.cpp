/*
 * Paints a node map or a band map into an image in memory and saves it as PNG. Each writer sizes
 * the image from the map's node counts before a mapview painter draws into it. A failed save
 * becomes an exception that names the file.
 */
#include "tools/map_picture.h"

#include "mapview/failure_map_paint.h"
#include "mapview/map_paint.h"

#include <QImage>
#include <QString>

#include <stdexcept>

namespace quillfen::records::tool {

void write_map_png(const analysis::NodeMap &map, const std::string &file) {
    const std::unique_ptr<MapData> record = analysis::node_map_record(map);
    const bool failures = map.kind == analysis::NodeMapKind::Failures;
    QImage picture(record->cols * MAP_CELL_WIDTH,
                   record->rows * MAP_CELL_HEIGHT + (failures ? LEGEND_STRIP_HEIGHT : 0),
                   QImage::Format_RGB32);
    if (failures)
        PaintFailureMap(&picture, *record, map.runs);
    else
        PaintMap(&picture, *record, MapPointer{});
    if (!picture.save(QString::fromStdString(file), "PNG"))
        throw std::runtime_error("cannot write " + file);
}

void write_band_map_png(const BandMap &map, const std::string &file) {
    // yLines run across and xLines down: 32 xLines by 52 yLines give 1248 x 640 pixels, plus the
    // legend strip.
    QImage picture(map.yLines * MAP_CELL_WIDTH, map.xLines * MAP_CELL_HEIGHT + LEGEND_STRIP_HEIGHT,
                   QImage::Format_RGB32);
    PaintBandMap(&picture, map);
    if (!picture.save(QString::fromStdString(file), "PNG"))
        throw std::runtime_error("cannot write " + file);
}

}  // namespace quillfen::records::tool
