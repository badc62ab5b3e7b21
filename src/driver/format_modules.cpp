// The module of each format number: the one place where the dispatch finds
// a format's operations.
//
// A module is added by filling its row with the address of its FormatModule
// (declared `extern const FormatModule <prefix>Module;` in the module's
// private header) and adding that header to the includes below.  Rows stay
// null while a format has no module; the dispatch treats such a format as
// one without operations, and identification passes it over.
#include "format.h"

#include "codecs/jpegfile.h"
#include "driver/palette.h"
#include "driver/raw.h"
#include "formats/common/bmp.h"
#include "formats/common/gif.h"
#include "formats/common/ilbm.h"
#include "formats/common/macpaint.h"
#include "formats/common/os2bmp.h"
#include "formats/common/os2icon.h"
#include "formats/common/pcx.h"
#include "formats/common/photoshop.h"
#include "formats/common/pict.h"
#include "formats/common/png.h"
#include "formats/common/pnm.h"
#include "formats/common/sgi.h"
#include "formats/common/sunicon.h"
#include "formats/common/sunras.h"
#include "formats/common/targa.h"
#include "formats/common/tiff.h"
#include "formats/common/xbm.h"
#include "formats/common/xpm.h"
#include "formats/common/xwd.h"
#include "formats/print/autologic.h"
#include "formats/print/calcomp.h"
#include "formats/print/cals.h"
#include "formats/print/epson.h"
#include "formats/print/fargo.h"
#include "formats/print/fop.h"
#include "formats/print/eps.h"
#include "formats/print/firstpub.h"
#include "formats/print/gem.h"
#include "formats/print/histogram.h"
#include "formats/print/jedmics.h"
#include "formats/print/pcl.h"
#include "formats/print/pdf.h"
#include "formats/print/rtl.h"
#include "formats/print/uspatent.h"
#include "formats/print/verity.h"
#include "formats/print/wpg.h"
#include "formats/special/adex.h"
#include "formats/special/alias.h"
#include "formats/special/alphabmp.h"
#include "formats/special/avhrr.h"
#include "formats/special/bif.h"
#include "formats/special/coreidc.h"
#include "formats/special/cubicomp.h"
#include "formats/special/erdas.h"
#include "formats/special/ermapper.h"
#include "formats/special/goes.h"
#include "formats/special/halo.h"
#include "formats/special/hitachi.h"
#include "formats/special/hp48.h"
#include "formats/special/ibmpm.h"
#include "formats/special/imgsoft.h"
#include "formats/special/imgtech.h"
#include "formats/special/intergraph.h"
#include "formats/special/jovian.h"
#include "formats/special/lumena.h"
#include "formats/special/mtv.h"
#include "formats/special/pds.h"
#include "formats/special/photocd.h"
#include "formats/special/pictor.h"
#include "formats/special/puzzle.h"
#include "formats/special/q0.h"
#include "formats/special/qdv.h"
#include "formats/special/qrt.h"
#include "formats/special/rix.h"
#include "formats/special/scodl.h"
#include "formats/special/sharpgpb.h"
#include "formats/special/spaceward.h"
#include "formats/special/spot.h"
#include "formats/special/stork.h"
#include "formats/special/utah.h"
#include "formats/special/vitec.h"
#include "formats/special/zovjpeg.h"

const FormatModule* formatModules[kFormatCount] = {
    nullptr,  // 0 none
    &gifModule,  // 1 GIF (gif)
    &jpegModule,  // 2 JPEG (jpeg)
    &paletteModule,  // 3 Palette (palette)
    &tiffModule,  // 4 TIFF (tiff)
    &rawModule,  // 5 Raw (raw)
    &targaModule,  // 6 Targa (targa)
    &ilbmModule,  // 7 IFF/ILBM (ilbm)
    &sunrasModule,  // 8 Sun Raster (sunras)
    &pcxModule,  // 9 PCX (pcx)
    &pictModule,  // 10 Macintosh PICT (pict)
    &sgiModule,  // 11 SGI Image (sgi)
    &bmpModule,  // 12 Windows BitMaP (bmp)
    &pnmModule,  // 13 Portable BitMap (PBM) (pnm)
    &epsModule,  // 14 Enc. PostScript (eps)
    &pclModule,  // 15 HP PCL (pcl)
    &aliasModule,  // 16 Alias PIX / Vivid IMG (alias)
    &mtvModule,  // 17 MTV (mtv)
    &qdvModule,  // 18 QDV (qdv)
    &erdasModule,  // 19 Erdas LAN/GIS/IMG (erdas)
    &qrtModule,  // 20 QRT Raw (qrt)
    &q0Module,  // 21 Q0 (q0)
    &gemModule,  // 22 Gem VDI Image (gem)
    &utahModule,  // 23 Utah RLE (utah)
    &adexModule,  // 24 ADEX (adex)
    &fopModule,  // 25 Freedom of Press (fop)
    &rtlModule,  // 26 HP RTL (rtl)
    &wpgModule,  // 27 Word Perfect Graphic (wpg)
    &autologicModule,  // 28 Autologic (autologic)
    &pictorModule,  // 29 PCPaint/Pictor (pictor)
    &zovjpegModule,  // 30 ZOV JPEG (zovjpeg)
    &bifModule,  // 31 Binary (BIF) (bif)
    &storkModule,  // 32 Stork (stork)
    &xwdModule,  // 33 XWD (xwd)
    &scodlModule,  // 34 Scodl (scodl)
    &xbmModule,  // 35 X BitMap (XBM) (xbm)
    &jovianModule,  // 36 Jovian VI (jovian)
    &pdsModule,  // 37 PDS (pds)
    &rixModule,  // 38 RIX (rix)
    &spotModule,  // 39 Spot Image (spot)
    &goesModule,  // 40 GOES (goes)
    &calsModule,  // 41 CALS (cals)
    &alphabmpModule,  // 42 Alpha Microsystems BMP (alphabmp)
    &avhrrModule,  // 43 AVHRR (avhrr)
    &cubicompModule,  // 44 Cubicomp PictureMaker (cubicomp)
    &haloModule,  // 45 Dr. Halo CUT (halo)
    &firstpubModule,  // 46 First Publisher Art (firstpub)
    &xpmModule,  // 47 X PixMap (XPM) (xpm)
    &ibmpmModule,  // 48 IBM Picture Maker (ibmpm)
    &macpaintModule,  // 49 MacPaint (macpaint)
    &calcompModule,  // 50 Calcomp (calcomp)
    &puzzleModule,  // 51 Puzzle (puzzle)
    &suniconModule,  // 52 Sun Icon (sunicon)
    nullptr,  // 53 (empty) (spare53)
    nullptr,  // 54 (empty) (spare54)
    &os2bmpModule,  // 55 OS/2 BitMaP (os2bmp)
    &photocdModule,  // 56 PhotoCD (photocd)
    nullptr,  // 57 Multi-Image Palette (multipal)
    &os2iconModule,  // 58 OS/2 Icon (os2icon)
    &ermapperModule,  // 59 ER Mapper Raster (ermapper)
    &hp48Module,  // 60 HP-48sx Graphic Object (hp48)
    &imgsoftModule,  // 61 Img Software Set (imgsoft)
    &lumenaModule,  // 62 Lumena CEL (lumena)
    &hitachiModule,  // 63 Hitachi Raster (hitachi)
    &vitecModule,  // 64 VITec (vitec)
    &pdfModule,  // 65 Adobe PDF (pdf)
    &coreidcModule,  // 66 Core IDC (coreidc)
    &histogramModule,  // 67 Histogram (histogram)
    nullptr,  // 68 (empty) (spare68)
    &fargoModule,  // 69 Fargo Primera (fargo)
    &verityModule,  // 70 Verity Image Format (verity)
    nullptr,  // 71 (empty) (spare71)
    &epsonModule,  // 72 Epson Stylus (epson)
    &uspatentModule,  // 73 US Patent Image (uspatent)
    &photoshopModule,  // 74 Adobe Photoshop (photoshop)
    &pngModule,  // 75 PNG (png)
    &spacewardModule,  // 76 Spaceward Graphics (spaceward)
    &intergraphModule,  // 77 Intergraph (intergraph)
    &sharpgpbModule,  // 78 Sharp GPB (sharpgpb)
    &jedmicsModule,  // 79 JEDMICS CCITT4 (jedmics)
    &imgtechModule,  // 80 Imaging Technology (imgtech)
};
