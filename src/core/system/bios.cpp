/*
 * Finds, identifies and loads BIOS images, and patches them to skip the boot shell. A directory
 * scan passes each file to IdentifyFile(), which answers from a hash cache when size and
 * modification time still match and otherwise loads and hashes the file; the hash is then looked
 * up in the tables of known images. The best candidate is loaded again in full, because
 * identification yields only the hash and the table record. The cache is shared by all scans under
 * one mutex, read from disk on first use and written back after a scan that added entries. Two
 * helpers judge PS-EXE headers and are independent of all this.
 */
#include "core/system/bios.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/md5_digest.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"

#include <cstring>
#include <map>
#include <mutex>

LOG_CHANNEL(BIOS);

namespace BIOS
{

namespace
{
// What is remembered about one file, keyed by its full path in s_hash_cache. The table record is
// deliberately absent: it is looked up again from the hash at each hit, so a changed table takes
// effect without rebuilding the cache.
struct HashCacheEntry
{
  // Size and modification time as the directory listing gave them. Both must be equal for the
  // entry to be used.
  s64 file_size;
  s64 modification_time;
  ImageInfo::Hash hash;
  // Has to be stored beside the hash, since such an image is recognised by a signature in its
  // data, and a cache hit does not read the data.
  bool is_openbios;
};
} // namespace

// Accepts 0-9 and lower-case a-f only and does not reject anything else. It serves the literals of
// the table below; digits read from the cache file go through StringUtil::HexDigitValue() instead,
// which can report a bad one.
static constexpr u8 HexNibble(char ch)
{
  return (ch >= '0' && ch <= '9') ? static_cast<u8>(ch - '0') : static_cast<u8>(ch - 'a' + 10);
}

// The array length of 33 is 32 digits and the terminator, so a literal with a digit too few or too
// many does not compile. Two digits make a byte, high one first: "23" becomes (2 << 4) | 3 = 0x23.
static constexpr ImageInfo::Hash MakeHash(const char (&str)[33])
{
  ImageInfo::Hash hash = {};
  for (u32 i = 0; i < ImageInfo::HASH_SIZE; i++)
    hash[i] = static_cast<u8>((HexNibble(str[i * 2]) << 4) | HexNibble(str[i * 2 + 1]));
  return hash;
}

using FastBootPatch = ImageInfo::FastBootPatch;

// The hash is left zeroed because this record is chosen by signature, never by hash. Its priority
// of 200 places it behind the console images of the table, whose values run from 5 to 150, and
// ahead of the last entry with 250.
static constexpr ImageInfo s_openbios_info = {"OpenBIOS", ConsoleRegion::Auto, {}, FastBootPatch::None, 200};
// Spelled as single characters so that there is no terminator and sizeof gives exactly the 8 bytes
// to compare.
static constexpr char s_openbios_signature[] = {'O', 'p', 'e', 'n', 'B', 'I', 'O', 'S'};
// Byte position of the signature, so an image needs at least 120 + 8 = 128 bytes to contain it.
static constexpr u32 OPENBIOS_SIGNATURE_OFFSET = 120;

// Each record holds the name, the region, the MD5 of the whole file, the kind of fast boot patch
// and the priority. A lower priority value is preferred: among images that suit the region equally
// well, one with 5 is taken over one with 10. GetInfoForHash() walks the table from the top and
// hands out pointers into it, which stay valid for the life of the process.
static constexpr ImageInfo s_image_info_by_hash[] = {
    {"SCPH-1000, DTL-H1000 (v1.0)", ConsoleRegion::NTSC_J, MakeHash("239665b1a3dade1b5a52c06338011044"),
     FastBootPatch::Type1, 50},
    {"SCPH-1001, 5003, DTL-H1201, H3001 (v2.2 12-04-95 A)", ConsoleRegion::NTSC_U,
     MakeHash("924e392ed05558ffdb115408c263dccf"), FastBootPatch::Type1, 10},
    {"SCPH-1002, DTL-H1002 (v2.0 05-10-95 E)", ConsoleRegion::PAL, MakeHash("54847e693405ffeb0359c6287434cbef"),
     FastBootPatch::Type1, 10},
    {"SCPH-1002, DTL-H1102 (v2.1 07-17-95 E)", ConsoleRegion::PAL, MakeHash("417b34706319da7cf001e76e40136c23"),
     FastBootPatch::Type1, 10},
    {"SCPH-1002, DTL-H1202, H3002 (v2.2 12-04-95 E)", ConsoleRegion::PAL, MakeHash("e2110b8a2b97a8e0b857a45d32f7e187"),
     FastBootPatch::Type1, 10},
    {"DTL-H1100 (v2.2 03-06-96 D)", ConsoleRegion::NTSC_J, MakeHash("ca5cfc321f916756e3f0effbfaeba13b"),
     FastBootPatch::Type1, 20},
    {"SCPH-3000, DTL-H1000H (v1.1 01-22-95)", ConsoleRegion::NTSC_J, MakeHash("849515939161e62f6b866f6853006780"),
     FastBootPatch::Type1, 10},
    {"SCPH-1001, DTL-H1001 (v2.0 05-07-95 A)", ConsoleRegion::NTSC_U, MakeHash("dc2b9bf8da62ec93e868cfd29f0d067d"),
     FastBootPatch::Type1, 10},
    {"SCPH-3500 (v2.1 07-17-95 J)", ConsoleRegion::NTSC_J, MakeHash("cba733ceeff5aef5c32254f1d617fa62"),
     FastBootPatch::Type1, 10},
    {"SCPH-1001, DTL-H1101 (v2.1 07-17-95 A)", ConsoleRegion::NTSC_U, MakeHash("da27e8b6dab242d8f91a9b25d80c63b8"),
     FastBootPatch::Type1, 10},
    {"SCPH-5000, DTL-H1200, H3000 (v2.2 12-04-95 J)", ConsoleRegion::NTSC_J,
     MakeHash("57a06303dfa9cf9351222dfcbb4a29d9"), FastBootPatch::Type1, 5},
    {"SCPH-5500 (v3.0 09-09-96 J)", ConsoleRegion::NTSC_J, MakeHash("8dd7d5296a650fac7319bce665a6a53c"),
     FastBootPatch::Type1, 5},
    {"SCPH-5501, 5503, 7003 (v3.0 11-18-96 A)", ConsoleRegion::NTSC_U, MakeHash("490f666e1afb15b7362b406ed1cea246"),
     FastBootPatch::Type1, 5},
    {"SCPH-5502, 5552 (v3.0 01-06-97 E)", ConsoleRegion::PAL, MakeHash("32736f17079d0b2b7024407c39bd3050"),
     FastBootPatch::Type1, 5},
    {"SCPH-7000, 7500, 9000 (v4.0 08-18-97 J)", ConsoleRegion::NTSC_J, MakeHash("8e4c14f567745eff2f0408c8129f72a6"),
     FastBootPatch::Type1, 10},
    {"SCPH-7000W (v4.1 11-14-97 A)", ConsoleRegion::NTSC_J, MakeHash("b84be139db3ee6cbd075630aa20a6553"),
     FastBootPatch::Type1, 10},
    {"SCPH-7001, 7501, 7503, 9001, 9003, 9903 (v4.1 12-16-97 A)", ConsoleRegion::NTSC_U,
     MakeHash("1e68c231d0896b7eadcad1d7d8e76129"), FastBootPatch::Type1, 10},
    {"SCPH-7002, 7502, 9002 (v4.1 12-16-97 E)", ConsoleRegion::PAL, MakeHash("b9d9a0286c33dc6b7237bb13cd46fdee"),
     FastBootPatch::Type1, 20},
    {"SCPH-100 (v4.3 03-11-00 J)", ConsoleRegion::NTSC_J, MakeHash("8abc1b549a4a80954addc48ef02c4521"),
     FastBootPatch::Type1, 10},
    {"SCPH-101 (v4.4 03-24-00 A)", ConsoleRegion::NTSC_U, MakeHash("9a09ab7e49b422c007e6d54d7c49b965"),
     FastBootPatch::Type1, 10},
    {"SCPH-101 (v4.5 05-25-00 A)", ConsoleRegion::NTSC_U, MakeHash("6e3735ff4c7dc899ee98981385f6f3d0"),
     FastBootPatch::Type1, 10},
    {"SCPH-102 (v4.4 03-24-00 E)", ConsoleRegion::PAL, MakeHash("b10f5e0e3d9eb60e5159690680b1e774"),
     FastBootPatch::Type1, 20},
    {"SCPH-102 (v4.5 05-25-00 E)", ConsoleRegion::PAL, MakeHash("de93caec13d1a141a40a79f5c86168d6"),
     FastBootPatch::Type1, 20},
    {"SCPH-1000R (v4.5 05-25-00 J)", ConsoleRegion::NTSC_J, MakeHash("476d68a94ccec3b9c8303bbd1daf2810"),
     FastBootPatch::Type1, 10},
    {"PS2, SCPH-18000 (v5.0 10-27-00 J)", ConsoleRegion::NTSC_J, MakeHash("d8f485717a5237285e4d7c5f881b7f32"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30003 (v5.0 09-02-00 E)", ConsoleRegion::PAL, MakeHash("71f50ef4f4e17c163c78908e16244f7d"),
     FastBootPatch::Type2, 150},
    {"PS2, DTL-H10000 (v5.0 01/17/00 T)", ConsoleRegion::Auto, MakeHash("32f2e4d5ff5ee11072a6bc45530f5765"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-10000 (v5.0 01/17/00 T)", ConsoleRegion::Auto, MakeHash("acf4730ceb38ac9d8c7d8e21f2614600"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H10000 (v5.0 02/17/00 T)", ConsoleRegion::Auto, MakeHash("acf9968c8f596d2b15f42272082513d1"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-10000/SCPH-15000 (v5.0 02/17/00 T)", ConsoleRegion::Auto, MakeHash("b1459d7446c69e3e97e6ace3ae23dd1c"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H10000 (v5.0 02/24/00 T)", ConsoleRegion::Auto, MakeHash("d3f1853a16c2ec18f3cd1ae655213308"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H30001 (v5.0 07/27/00 A)", ConsoleRegion::NTSC_U, MakeHash("63e6fd9b3c72e0d7b920e80cf76645cd"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001 (v5.0 07/27/00 A)", ConsoleRegion::NTSC_U, MakeHash("a20c97c02210f16678ca3010127caf36"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001 (v5.0 09/02/00 A)", ConsoleRegion::NTSC_U, MakeHash("8db2fbbac7413bf3e7154c1e0715e565"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H30002 (v5.0 09/02/00 E)", ConsoleRegion::PAL, MakeHash("91c87cb2f2eb6ce529a2360f80ce2457"),
     FastBootPatch::Type2, 150},
    {"PS2, DTL-H30102 (v5.0 09/02/00 E)", ConsoleRegion::PAL, MakeHash("3016b3dd42148a67e2c048595ca4d7ce"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-30002/SCPH-30003/SCPH-30004 (v5.0 09/02/00 E)", ConsoleRegion::PAL,
     MakeHash("b7fa11e87d51752a98b38e3e691cbf17"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-18000 (GH-003) (v5.0 10/27/00 J)", ConsoleRegion::NTSC_J, MakeHash("f63bc530bd7ad7c026fcd6f7bd0d9525"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-18000 (GH-008) (v5.0 10/27/00 J)", ConsoleRegion::NTSC_J, MakeHash("cee06bd68c333fc5768244eae77e4495"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H30101 (v5.0 12/28/00 A)", ConsoleRegion::NTSC_U, MakeHash("0bf988e9c7aaa4c051805b0fa6eb3387"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001/SCPH-35001 (v5.0 12/28/00 A)", ConsoleRegion::NTSC_U,
     MakeHash("8accc3c49ac45f5ae2c5db0adc854633"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H30102 (v5.0 12/28/00 E)", ConsoleRegion::PAL, MakeHash("6f9a6feb749f0533aaae2cc45090b0ed"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-30002/SCPH-30003/SCPH-30004/SCHP-35002/SCPH-35003/SCPH-35004 (v5.0 12/28/00 E)", ConsoleRegion::PAL,
     MakeHash("838544f12de9b0abc90811279ee223c8"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H30000 (v5.0 01/18/01 J)", ConsoleRegion::NTSC_J, MakeHash("bb6bbc850458fff08af30e969ffd0175"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30000/SCPH-35000 (v5.0 01/18/01 J)", ConsoleRegion::NTSC_J,
     MakeHash("815ac991d8bc3b364696bead3457de7d"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001R (v5.0 04/27/01 A)", ConsoleRegion::NTSC_U, MakeHash("b107b5710042abe887c0f6175f6e94bb"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30000 (v5.0 04/27/01 J)", ConsoleRegion::NTSC_J, MakeHash("ab55cceea548303c22c72570cfd4dd71"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001R (v5.0 07/04/01 A)", ConsoleRegion::NTSC_U, MakeHash("18bcaadb9ff74ed3add26cdf709fff2e"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30002R/SCPH-30003R/SCPH-30004R (v5.0 07/04/01 E)", ConsoleRegion::PAL,
     MakeHash("491209dd815ceee9de02dbbc408c06d6"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-30001R (v5.0 10/04/01 A)", ConsoleRegion::NTSC_U, MakeHash("7200a03d51cacc4c14fcdfdbc4898431"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-30002R/SCPH-30003R/SCPH-30004R (v5.0 10/04/01 E)", ConsoleRegion::PAL,
     MakeHash("8359638e857c8bc18c3c18ac17d9cc3c"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-30005R/SCPH-30006R/SCPH-30007R (v5.0 07/30/01 J)", ConsoleRegion::NTSC_J,
     MakeHash("352d2ff9b3f68be7e6fa7e6dd8389346"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-39001 (v5.0 02/07/02 A)", ConsoleRegion::NTSC_U, MakeHash("d5ce2c7d119f563ce04bc04dbc3a323e"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-39002/SCPH-39003/SCPH-39004 (v5.0 03/19/02 E)", ConsoleRegion::PAL,
     MakeHash("0d2228e6fd4fb639c9c39d077a9ec10c"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-37000/SCPH-39000 (v5.0 04/26/02 J)", ConsoleRegion::NTSC_J,
     MakeHash("72da56fccb8fcd77bba16d1b6f479914"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-39008 (v5.0 04/26/02 E)", ConsoleRegion::PAL, MakeHash("5b1f47fbeb277c6be2fccdd6344ff2fd"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-39005/SCPH-39006/SCPH-39007 (v5.0 04/26/02 J)", ConsoleRegion::NTSC_J,
     MakeHash("315a4003535dfda689752cb25f24785c"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H50000 (v5.0 02/06/03 J)", ConsoleRegion::NTSC_J, MakeHash("54ecde087258557e2ddb5c3ddb004028"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50000/SCPH-55000 (v5.0 02/06/03 J)", ConsoleRegion::NTSC_J,
     MakeHash("312ad4816c232a9606e56f946bc0678a"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H50002 (v5.0 02/27/03 E)", ConsoleRegion::PAL, MakeHash("666018ffec65c5c7e04796081295c6c7"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-50002/SCPH-50003/SCPH-50004 (v5.0 02/27/03 E)", ConsoleRegion::PAL,
     MakeHash("6e69920fa6eef8522a1d688a11e41bc6"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H50001 (v5.0 03/25/03 A)", ConsoleRegion::NTSC_U, MakeHash("eb960de68f0c0f7f9fa083e9f79d0360"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50001 (v5.0 03/25/03 A)", ConsoleRegion::NTSC_U, MakeHash("8aa12ce243210128c5074552d3b86251"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H50009 (v5.0 02/24/03 J)", ConsoleRegion::NTSC_J, MakeHash("240d4c5ddd4b54069bdc4a3cd2faf99d"),
     FastBootPatch::Type2, 100},
    {"PS2, DESR-5000/DESR-5100/DESR-7000/DESR-7100 (v5.0 10/28/03 J)", ConsoleRegion::NTSC_J,
     MakeHash("1c6cd089e6c83da618fbf2a081eb4888"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-55000 (v5.0 06/23/03 J)", ConsoleRegion::NTSC_J, MakeHash("463d87789c555a4a7604e97d7db545d1"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H50001 (v5.0 06/23/03 A)", ConsoleRegion::NTSC_U, MakeHash("ab9d49ad40ae49f19856ad187777b1b3"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50001/SCPH-50010 (v5.0 06/23/03 A)", ConsoleRegion::NTSC_U,
     MakeHash("35461cecaa51712b300b2d6798825048"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-50002/SCPH-50003/SCPH-50004 (v5.0 06/23/03 E)", ConsoleRegion::PAL,
     MakeHash("bd6415094e1ce9e05daabe85de807666"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-50006/SCPH-50007 (v5.0 06/23/03 J)", ConsoleRegion::NTSC_J,
     MakeHash("2e70ad008d4ec8549aada8002fdf42fb"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-50005 (v5.0 06/23/03 J)", ConsoleRegion::NTSC_J, MakeHash("50d5b97b57d8c9b6534adcb46c2027d4"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50008 (v5.0 06/23/03 E)", ConsoleRegion::PAL, MakeHash("b53d51edc7fc086685e31b811dc32aad"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-50009 (v5.0 06/23/03 J)", ConsoleRegion::NTSC_J, MakeHash("1b6e631b536247756287b916f9396872"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50000 (v5.0 08/22/03 J)", ConsoleRegion::NTSC_J, MakeHash("00da1b177096cfd2532c8fa22b43e667"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-50004 (v5.0 08/22/03 E)", ConsoleRegion::PAL, MakeHash("afde410bd026c16be605a1ae4bd651fd"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-50011 (v5.0 03/29/04 A)", ConsoleRegion::NTSC_U, MakeHash("81f4336c1de607dd0865011c0447052e"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-70000 (v5.0 06/14/04 J)", ConsoleRegion::NTSC_J, MakeHash("0eee5d1c779aa50e94edd168b4ebf42e"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-70001/SCPH-70011/SCPH-70012 (v5.0 06/14/04 A)", ConsoleRegion::NTSC_U,
     MakeHash("d333558cc14561c1fdc334c75d5f37b7"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-70002/SCPH-70003/SCPH-70004/SCPH-70008 (v5.0 06/14/04 E)", ConsoleRegion::PAL,
     MakeHash("dc752f160044f2ed5fc1f4964db2a095"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-70002 (v5.0 06/14/04 E)", ConsoleRegion::PAL, MakeHash("7ebb4fc5eab6f79a27d76ac9aad392b2"),
     FastBootPatch::Type2, 150},
    {"PS2, DTL-H70002 (v5.0 06/14/04 E)", ConsoleRegion::PAL, MakeHash("63ead1d74893bf7f36880af81f68a82d"),
     FastBootPatch::Type2, 150},
    {"PS2, SCPH-70005/SCPH-70006/SCPH-70007 (v5.0 06/14/04 J)", ConsoleRegion::NTSC_J,
     MakeHash("3e3e030c0f600442fa05b94f87a1e238"), FastBootPatch::Type2, 100},
    {"PS2, DESR-5500/DESR-5700/DESR-7500/DESR-7700 (v5.0 09/17/04 J)", ConsoleRegion::NTSC_J,
     MakeHash("1ad977bb539fc9448a08ab276a836bbc"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H75000 (v5.0 06/20/05 J)", ConsoleRegion::NTSC_J, MakeHash("bf0078ba5e19d57eae18047407f3b6e5"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-75000 (v5.0 06/20/05 J)", ConsoleRegion::NTSC_J, MakeHash("eb4f40fcf4911ede39c1bbfe91e7a89a"),
     FastBootPatch::Type2, 100},
    {"PS2, DTL-H75000A (v5.0 06/20/05 A)", ConsoleRegion::NTSC_U, MakeHash("9959ad7a8685cad66206e7752ca23f8b"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-75001/SCPH-75010 (v5.0 06/20/05 A)", ConsoleRegion::NTSC_U,
     MakeHash("929a14baca1776b00869f983aa6e14d2"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-75002/SCPH-75003/SCPH-75004/SCPH-75008 (v5.0 06/20/05 E)", ConsoleRegion::PAL,
     MakeHash("573f7d4a430c32b3cc0fd0c41e104bbd"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-75006 (v5.0 06/20/05 J)", ConsoleRegion::NTSC_J, MakeHash("df63a604e8bff5b0599bd1a6c2721bd0"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-77000 (v5.0 02/10/06 J)", ConsoleRegion::NTSC_J, MakeHash("5b1ba4bb914406fae75ab8e38901684d"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-77001/SCPH-77010 (v5.0 02/10/06 A)", ConsoleRegion::NTSC_U,
     MakeHash("cb801b7920a7d536ba07b6534d2433ca"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-77002/SCPH-77003/SCPH-77004/SCPH-77008 (v5.0 02/10/06 E)", ConsoleRegion::PAL,
     MakeHash("af60e6d1a939019d55e5b330d24b1c25"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-77006/SCPH-77007 (v5.0 02/10/06 J)", ConsoleRegion::NTSC_J,
     MakeHash("549a66d0c698635ca9fa3ab012da7129"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H90000 (v5.0 09/05/06 J)", ConsoleRegion::NTSC_J, MakeHash("5e2014472c88f74f7547d8c2c60eca45"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-79000/SCPH-90000 (v5.0 09/05/06 J)", ConsoleRegion::NTSC_J,
     MakeHash("5de9d0d730ff1e7ad122806335332524"), FastBootPatch::Type2, 100},
    {"PS2, DTL-H90000 (v5.0 09/05/06 A)", ConsoleRegion::NTSC_U, MakeHash("21fe4cad111f7dc0f9af29477057f88d"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-79001/SCPH-79010/SCPH-90001 (v5.0 09/05/06 A)", ConsoleRegion::NTSC_U,
     MakeHash("40c11c063b3b9409aa5e4058e984e30c"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-79002/SCPH-79003/SCPH-79004/SCPH-79008/SCPH-90002/SCPH-90003/SCPH-90004 (v5.0 09/05/06 E)",
     ConsoleRegion::PAL, MakeHash("80bbb237a6af9c611df43b16b930b683"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-79006/SCPH-79007/SCPH-90006/SCPH-90007 (v5.0 09/05/06 J)", ConsoleRegion::NTSC_J,
     MakeHash("c37bce95d32b2be480f87dd32704e664"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-90000 (v5.0 02/20/08 J)", ConsoleRegion::NTSC_J, MakeHash("80ac46fa7e77b8ab4366e86948e54f83"),
     FastBootPatch::Type2, 100},
    {"PS2, SCPH-90001/SCPH-90010 (v5.0 02/20/08 A)", ConsoleRegion::NTSC_U,
     MakeHash("21038400dc633070a78ad53090c53017"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-90002/SCPH-90003/SCPH-90004/SCPH-90008 (v5.0 02/20/08 E)", ConsoleRegion::PAL,
     MakeHash("dc69f0643a3030aaa4797501b483d6c4"), FastBootPatch::Type2, 100},
    {"PS2, SCPH-90005/SCPH-90006/SCPH-90007 (v5.0 02/20/08 J)", ConsoleRegion::NTSC_J,
     MakeHash("30d56e79d89fbddf10938fa67fe3f34e"), FastBootPatch::Type2, 100},
    {"PS2, KDL-22PX300 (v5.0 04/15/10 E)", ConsoleRegion::PAL, MakeHash("93ea3bcee4252627919175ff1b16a1d9"),
     FastBootPatch::Type2, 150},
    // The project's own boot ROM (tests/programs/bootrom), which the run scripts use: it boots discs of every
    // region, and any console BIOS beside it is preferred. A change to the boot ROM changes this hash (a test says
    // so).
    {"Quellbrook boot ROM", ConsoleRegion::Auto, MakeHash("b3e10dfff49840cb1403390016d1dea9"), FastBootPatch::None,
     250},
};

static constexpr const char* HASH_CACHE_FILE_NAME = "bios.cache";

// The map, its two flags and the cache file are used under s_hash_cache_mutex.
static std::map<std::string, HashCacheEntry> s_hash_cache;
// Set at the first attempt to read the cache file, whether or not that succeeds, so a missing file
// is not tried again for each image.
static bool s_hash_cache_loaded = false;
// True while the map holds an entry that has not been written to disk.
static bool s_hash_cache_dirty = false;
static std::mutex s_hash_cache_mutex;

// Refers to an array owned by whoever called SetAdditionalKnownImages(). The array must outlive
// its use here, as GetInfoForHash() returns pointers into it.
static std::span<const ImageInfo> s_additional_images;

static bool IsValidImageSize(s64 size);
static bool IsOpenBIOS(std::span<const u8> data);
// Returns null for an unknown image, which is an ordinary result and not an error.
static const ImageInfo* GetInfoForHash(const ImageInfo::Hash& hash, bool is_openbios);
static std::optional<std::pair<ImageInfo::Hash, const ImageInfo*>> IdentifyFile(const char* directory,
                                                                                const FILESYSTEM_FIND_DATA& fd);
static FileSystem::FindResultsArray ListDirectory(const char* directory);
// The caller holds s_hash_cache_mutex.
static void LoadHashCache();
static void SaveHashCache();
// The caller holds s_hash_cache_mutex; it is not recursive, so locking it again in here would
// hang.
static void SaveHashCacheLocked();

} // namespace BIOS

// Two digits per byte keep leading zeros, so 0x0e becomes "0e" and the text is always twice
// HASH_SIZE long. LoadHashCache() rejects any other length.
TinyString BIOS::ImageInfo::GetHashString(const Hash& hash)
{
  TinyString str;
  for (const u8 byte : hash)
    str.append_format("{:02x}", byte);
  return str;
}

// Only exact sizes pass. This cheap test lets a scan drop unrelated files without opening them.
bool BIOS::IsValidImageSize(s64 size)
{
  return (size == BIOS_SIZE || size == BIOS_SIZE_PS2 || size == BIOS_SIZE_PS3);
}

bool BIOS::IsOpenBIOS(std::span<const u8> data)
{
  // The length is tested first so that the comparison cannot read past the end of a short span.
  return (data.size() >= OPENBIOS_SIGNATURE_OFFSET + sizeof(s_openbios_signature) &&
          std::memcmp(data.data() + OPENBIOS_SIGNATURE_OFFSET, s_openbios_signature, sizeof(s_openbios_signature)) ==
              0);
}

const BIOS::ImageInfo* BIOS::GetInfoForHash(const ImageInfo::Hash& hash, bool is_openbios)
{
  // The signature decides before the hash is looked at, so different builds all map to the one
  // record.
  if (is_openbios)
    return &s_openbios_info;

  for (const ImageInfo& info : s_image_info_by_hash)
  {
    if (info.hash == hash)
      return &info;
  }
  // Searched after the built-in table, so a built-in record wins when both contain the same hash.
  for (const ImageInfo& info : s_additional_images)
  {
    if (info.hash == hash)
      return &info;
  }

  WARNING_LOG("Unknown BIOS hash: {}", ImageInfo::GetHashString(hash));
  return nullptr;
}

// Returns the first BIOS_SIZE bytes of the file, the hash of the whole file and the matching
// record. An image that is not in the tables still loads, with a null info, so callers have to
// test that pointer before using it.
std::optional<BIOS::LoadedImage> BIOS::LoadImageFromFile(const char* path, Error* error)
{
  const std::string_view filename = Path::GetFileName(path);
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb", error);
  if (!fp)
  {
    Error::AddPrefixFmt(error, "Failed to open BIOS '{}': ", filename);
    return std::nullopt;
  }

  const s64 size = FileSystem::FSize64(fp.get());
  if (!IsValidImageSize(size))
  {
    Error::SetStringFmt(error, "BIOS image '{}' size mismatch, expecting either {} or {} bytes but got {} bytes",
                        filename, static_cast<u32>(BIOS_SIZE), static_cast<u32>(BIOS_SIZE_PS2), size);
    return std::nullopt;
  }

  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(fp.get(), error);
  if (!data.has_value())
    return std::nullopt;
  // The size check looked at the file, this one at what was really read. Without it the resize
  // below would fill a short read up with zeros and present it as a full image.
  if (data->size() < BIOS_SIZE)
    return std::nullopt;

  LoadedImage image;
  // Must happen before the resize: the larger images are listed by the hash of the complete file,
  // and the hash of the first part alone would match no record meant for them.
  image.hash = MD5Digest::HashData(data.value());
  // For the larger sizes only the leading part is kept; for a file of BIOS_SIZE bytes nothing
  // changes.
  data->resize(BIOS_SIZE);
  image.data = std::move(data.value());
  // Reads image.data, so it has to follow the move; the local vector no longer holds the bytes.
  image.info = GetInfoForHash(image.hash, IsOpenBIOS(image.data));

  DEV_LOG("Hash for BIOS '{}': {}", FileSystem::GetDisplayNameFromPath(path), ImageInfo::GetHashString(image.hash));
  return image;
}

// Auto on either side matches everything. A PAL image suits a PAL or Auto request and fails an
// NTSC_U one.
bool BIOS::IsValidBIOSForRegion(ConsoleRegion bios_region, ConsoleRegion region)
{
  return (bios_region == ConsoleRegion::Auto || region == ConsoleRegion::Auto || bios_region == region);
}

// Overwrites the start of the shell with a 20-byte routine that returns at once, and reports
// whether it did so. The image is changed in place, while a hash taken by LoadImageFromFile() goes
// on describing the file as it was on disk. The type comes from the image's record and decides
// only where the routine is placed.
bool BIOS::PatchBIOSFastBoot(u8* image, u32 image_size, ImageInfo::FastBootPatch type)
{
  static constexpr u32 TYPE1_OFFSET = 0x18000;
  static constexpr u32 TYPE2_FALLBACK_OFFSET = 0x52AFC;
  static constexpr const char* TYPE2_PATTERN =
      "d8 ff bd 271c 00 bf af28 00 a4 af?? ?? 06 3c?? ?? c6 24c0 bf 04 3c?? ?? ?? 0f";

  // lui at, 0x1F80; lui t2, 0x0300; sw t2, 0x1814(at); jr ra; nop: the shell turns the display on and returns.
  static constexpr u8 shell_replacement[] = {0x80, 0x1F, 0x01, 0x3C, 0x00, 0x03, 0x0A, 0x3C, 0x14, 0x18,
                                             0x2A, 0xAC, 0x08, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x00, 0x00};

  u32 offset;
  switch (type)
  {
  // These images have the shell at one fixed place.
  case FastBootPatch::Type1:
    offset = TYPE1_OFFSET;
    INFO_LOG("Using Type 1 fast boot patch at offset 0x{:08X}.", offset);
    break;

  case FastBootPatch::Type2:
  {
    // Here the place differs between images, so the code is searched for by its bytes. If the
    // search finds nothing, a fixed offset is used and the patch is still applied, with a warning.
    const std::optional<size_t> found =
        StringUtil::BytePatternSearch(std::span<const u8>(image, image_size), TYPE2_PATTERN);
    if (found.has_value())
    {
      offset = static_cast<u32>(found.value());
      VERBOSE_LOG("Found Type 2 pattern at offset 0x{:08X}", offset);
    }
    else
    {
      offset = TYPE2_FALLBACK_OFFSET;
      WARNING_LOG("Failed to find Type 2 pattern in BIOS image. Using fallback offset of 0x{:08X}", offset);
    }
  }
  break;

  // Types without a patch leave the image untouched and give false.
  default:
    return false;
  }

  // Callers pass whole 512 KiB images; anything shorter must not be written past.
  if (image_size < sizeof(shell_replacement) || offset > image_size - sizeof(shell_replacement))
  {
    // The length is compared with 20 before 20 is subtracted from it, because the unsigned
    // difference would wrap for a shorter image and let any offset through. For 524288 bytes the
    // highest offset accepted is 524268.
    ERROR_LOG("Fast boot patch at 0x{:08X} does not fit an image of {} bytes.", offset, image_size);
    return false;
  }

  std::memcpy(image + offset, shell_replacement, sizeof(shell_replacement));
  return true;
}

bool BIOS::IsValidPSExeHeader(const PSEXEHeader& header, size_t file_size)
{
  if (file_size < sizeof(header.id) || std::memcmp(header.id, PSEXEHeader::expected_id, sizeof(header.id)) != 0)
    return false;

  // Widened to 64 bits before adding, so that a huge size field cannot wrap round and look small.
  if ((static_cast<u64>(header.file_size) + sizeof(PSEXEHeader)) > file_size)
  {
    // Signed, because a file shorter than the header makes the difference negative. The mismatch
    // is logged and the executable is still accepted.
    WARNING_LOG("Incorrect file size in PS-EXE header: {} bytes should not be greater than {} bytes", header.file_size,
                static_cast<s64>(file_size) - static_cast<s64>(sizeof(PSEXEHeader)));
  }

  return true;
}

// Compares the beginning of the region text with three known phrases. The lengths come from string
// views and exclude the terminator, so whatever follows the phrase in the header is ignored. Text
// matching none of them gives Other.
DiscRegion BIOS::GetPSExeDiscRegion(const PSEXEHeader& header)
{
  static constexpr char ntsc_u_id[] = "Sony Computer Entertainment Inc. for North America area";
  static constexpr char ntsc_j_id[] = "Sony Computer Entertainment Inc. for Japan area";
  static constexpr char pal_id[] = "Sony Computer Entertainment Inc. for Europe area";

  static constexpr std::pair<std::string_view, DiscRegion> ids[] = {
      {ntsc_u_id, DiscRegion::NTSC_U}, {ntsc_j_id, DiscRegion::NTSC_J}, {pal_id, DiscRegion::PAL}};
  for (const auto& [id, region] : ids)
  {
    if (std::memcmp(header.region_text, id.data(), id.size()) == 0)
      return region;
  }

  return DiscRegion::Other;
}

// Uses the file configured for the region or, when none is configured, the best one in the BIOS
// folder. A configured file that fails to load is an error; there is no fallback to the search, so
// a user's explicit choice is never replaced silently.
std::optional<BIOS::LoadedImage> BIOS::GetBIOSImage(ConsoleRegion region, Error* error)
{
  const char* key;
  switch (region)
  {
  case ConsoleRegion::PAL:
    key = "PathPAL";
    break;
  case ConsoleRegion::NTSC_J:
    key = "PathNTSCJ";
    break;
  // Covers NTSC_U and also Auto, which has no setting of its own.
  default:
    key = "PathNTSCU";
    break;
  }

  const std::string path = Host::GetStringSettingValue("BIOS", key, "");
  std::optional<LoadedImage> image = path.empty()
                                         ? FindBIOSImageInDirectory(region, EmuFolders::Bios.c_str(), error)
                                         : LoadImageFromFile(Path::Combine(EmuFolders::Bios, path).c_str(), error);
  // Auto on either side suits everything.
  if (image.has_value() &&
      (!image->info ||
       (image->info->region != region && image->info->region != ConsoleRegion::Auto && region != ConsoleRegion::Auto)))
  {
    // Only a warning: the image is returned even if its region is wrong or unknown.
    WARNING_LOG("BIOS region {} does not match requested region {}. This may cause issues.",
                image->info ? Settings::GetConsoleRegionName(image->info->region) : "UNKNOWN",
                Settings::GetConsoleRegionName(region));
  }

  return image;
}

// Yields names relative to the directory, so callers join them with it before opening a file.
FileSystem::FindResultsArray BIOS::ListDirectory(const char* directory)
{
  FileSystem::FindResultsArray results;
  FileSystem::FindFiles(
      directory, "*", FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_FILES, &results);
  return results;
}

// Looks at every file and keeps the best candidate so far, then loads that one. An unknown image
// is used only if no known one is present, and a known image of the wrong region is still
// preferred to having none.
std::optional<BIOS::LoadedImage> BIOS::FindBIOSImageInDirectory(ConsoleRegion region, const char* directory,
                                                                Error* error)
{
  INFO_LOG("Searching for a {} BIOS in '{}'...", Settings::GetConsoleRegionName(region), directory);

  struct Candidate
  {
    std::string path;
    // Null for an image that is in none of the tables.
    const ImageInfo* info;
    // False for an unknown image as well, since it has no region to compare.
    bool region_fits;
  };
  std::optional<Candidate> candidate;

  for (const FILESYSTEM_FIND_DATA& fd : ListDirectory(directory))
  {
    const auto identified = IdentifyFile(directory, fd);
    if (!identified.has_value())
    {
      WARNING_LOG("Skipping '{}': not a BIOS image", fd.FileName);
      continue;
    }

    const ImageInfo* info = identified->second;
    const bool region_fits = (info && IsValidBIOSForRegion(info->region, region));

    // A known image beats an unknown one, then one that suits the region beats one that does not, then the lower
    // priority value wins; on a tie the file listed later is taken.
    bool keep = false;
    // Take a PAL request and the files A (NTSC_U, priority 5), B (PAL, 10), C (PAL, 20) and D
    // (unknown). A is taken first, B replaces it because its region fits in spite of the higher
    // value, C loses as 10 < 20, and D loses for having no record. While the candidate itself is
    // unknown this block is skipped, so any later image replaces it.
    if (candidate.has_value() && candidate->info)
    {
      keep = (!info || (candidate->region_fits && !region_fits) ||
              (candidate->region_fits == region_fits && candidate->info->priority < info->priority));
    }
    if (!keep)
      candidate = Candidate{Path::Combine(directory, fd.FileName), info, region_fits};
  }

  // Once after the loop, so a scan that hashed several files writes the cache a single time.
  SaveHashCache();

  if (candidate.has_value())
  {
    // Can fail even though the file was identified, for example if it was deleted meanwhile or the
    // answer came from the cache. The general message below then takes the place of the loader's.
    std::optional<LoadedImage> image = LoadImageFromFile(candidate->path.c_str(), error);
    if (image.has_value())
    {
      if (!image->info)
        WARNING_LOG("Using unknown BIOS '{}'. This may crash.", Path::GetFileName(candidate->path));
      return image;
    }
  }

  // The text is translated first and formatted afterwards, so the placeholder has to survive in
  // each translation. The format string is known only at run time, hence fmt::runtime.
  Error::SetString(error,
                   fmt::format(fmt::runtime(Host::TranslateToStringView(
                                   "System", "No BIOS image found for {} region.\n\n"
                                             "Quellbrook requires a PS1 or PS2 BIOS in order to run.\n\n"
                                             "For legal reasons, you *must* obtain a BIOS from an actual PS1 unit that "
                                             "you own (borrowing doesn't count).\n\n"
                                             "Once dumped, this BIOS image should be placed in the bios folder within "
                                             "the data directory (Tools Menu -> Open Data Directory).")),
                               Settings::GetConsoleRegionName(region)));
  return std::nullopt;
}

// Lists each file that passes as an image, in directory order and by bare file name. Unknown
// images are included with a null record.
std::vector<std::pair<std::string, const BIOS::ImageInfo*>> BIOS::FindBIOSImagesInDirectory(const char* directory)
{
  std::vector<std::pair<std::string, const ImageInfo*>> images;
  for (const FILESYSTEM_FIND_DATA& fd : ListDirectory(directory))
  {
    if (const auto identified = IdentifyFile(directory, fd); identified.has_value())
      images.emplace_back(fd.FileName, identified->second);
  }

  SaveHashCache();
  return images;
}

// Gives the bare name of the first file with this hash, or an empty string. The hash need not be
// in any table.
std::string BIOS::FindBIOSFileWithHash(const char* directory, const ImageInfo::Hash& hash)
{
  std::string name;
  for (const FILESYSTEM_FIND_DATA& fd : ListDirectory(directory))
  {
    if (const auto identified = IdentifyFile(directory, fd); identified.has_value() && identified->first == hash)
    {
      name = fd.FileName;
      // Later files are not looked at, but those hashed so far are still saved below.
      break;
    }
  }

  SaveHashCache();
  return name;
}

// Runs the complete search, including the loading of the chosen file. An unknown image of a valid
// size is enough for true.
bool BIOS::HasAnyBIOSImages()
{
  return FindBIOSImageInDirectory(ConsoleRegion::Auto, EmuFolders::Bios.c_str(), nullptr).has_value();
}

// There are two kinds of negative answer: an empty optional means the file has the wrong size or
// could not be read, while a null pointer inside the pair means a usable image that no table
// lists.
std::optional<std::pair<BIOS::ImageInfo::Hash, const BIOS::ImageInfo*>>
BIOS::IdentifyFile(const char* directory, const FILESYSTEM_FIND_DATA& fd)
{
  if (!IsValidImageSize(fd.Size))
    return std::nullopt;

  const std::string full_path = Path::Combine(directory, fd.FileName);
  {
    // Held for the lookup only. Reading and hashing the file below happen without the lock, so a
    // slow disk does not block other threads; should two of them hash the same file, the second
    // simply stores the entry again.
    std::unique_lock lock(s_hash_cache_mutex);
    if (!s_hash_cache_loaded)
    {
      // Set before loading, so the attempt counts even if LoadHashCache() returns early.
      s_hash_cache_loaded = true;
      LoadHashCache();
    }

    const auto it = s_hash_cache.find(full_path);
    // A file replaced by another of the same size is noticed by its modification time: with 100
    // stored and 101 listed the entry is ignored and the file is hashed again.
    if (it != s_hash_cache.end() && it->second.file_size == fd.Size &&
        it->second.modification_time == fd.ModificationTime)
    {
      return std::make_pair(it->second.hash, GetInfoForHash(it->second.hash, it->second.is_openbios));
    }
  }

  std::optional<LoadedImage> image = LoadImageFromFile(full_path.c_str(), nullptr);
  // Failures are not remembered, so the next scan tries the file again.
  if (!image.has_value())
    return std::nullopt;

  {
    std::unique_lock lock(s_hash_cache_mutex);
    // Overwrites an outdated entry for the same path. The signature is tested on the trimmed data,
    // which still includes it because it lies within the first 128 bytes.
    s_hash_cache[full_path] = HashCacheEntry{fd.Size, fd.ModificationTime, image->hash, IsOpenBIOS(image->data)};
    s_hash_cache_dirty = true;
  }

  return std::make_pair(image->hash, image->info);
}

// Adds the lines of the cache file to the map. A missing file or folder leaves the map as it is,
// and a malformed line is skipped on its own without affecting the others; the images concerned
// are just hashed again. The dirty flag stays clear, since what was read is already on disk.
void BIOS::LoadHashCache()
{
  if (EmuFolders::Cache.empty())
    return;

  const std::optional<std::string> text =
      FileSystem::ReadFileToString(Path::Combine(EmuFolders::Cache, HASH_CACHE_FILE_NAME).c_str());
  if (!text.has_value())
    return;

  std::string_view remaining = text.value();
  while (!remaining.empty())
  {
    const size_t line_end = remaining.find('\n');
    const std::string_view line = remaining.substr(0, line_end);
    // A last line without a line feed is taken whole and ends the loop.
    remaining = (line_end == std::string_view::npos) ? std::string_view() : remaining.substr(line_end + 1);
    if (line.empty())
      continue;

    // Digest, size, time and flag are the first four blank-separated fields; the path is everything after them.
    std::string_view fields[4];
    size_t pos = 0;
    bool complete = true;
    for (std::string_view& field : fields)
    {
      // After the digest, the rest "524288 1234 0 /bios/my file.bin" gives the fields 524288, 1234
      // and 0, and pos stops at the slash. The blank inside the path is therefore kept.
      const size_t blank = line.find(' ', pos);
      if (blank == std::string_view::npos)
      {
        complete = false;
        break;
      }
      field = line.substr(pos, blank - pos);
      pos = blank + 1;
    }
    // The digest length is checked before the loop below indexes into it.
    if (!complete || fields[0].size() != ImageInfo::HASH_SIZE * 2)
      continue;

    ImageInfo::Hash hash;
    bool hash_valid = true;
    for (u32 i = 0; i < ImageInfo::HASH_SIZE; i++)
    {
      const int high = StringUtil::HexDigitValue(fields[0][i * 2]);
      const int low = StringUtil::HexDigitValue(fields[0][i * 2 + 1]);
      // A bad digit only clears the flag; the bytes computed from it are discarded with the line
      // further down.
      hash_valid &= (high >= 0 && low >= 0);
      hash[i] = static_cast<u8>((high << 4) | (low & 0xF));
    }

    const std::optional<s64> size = StringUtil::FromChars<s64>(fields[1]);
    const std::optional<s64> time = StringUtil::FromChars<s64>(fields[2]);
    if (!hash_valid || !size.has_value() || !time.has_value())
      continue;

    // If a path occurs twice, the later line wins. Any flag other than "1" reads as false.
    s_hash_cache[std::string(line.substr(pos))] = HashCacheEntry{size.value(), time.value(), hash, fields[3] == "1"};
  }
}

// Called at the end of each scan; cheap when nothing new was hashed, because the dirty flag is
// tested first.
void BIOS::SaveHashCache()
{
  std::unique_lock lock(s_hash_cache_mutex);
  SaveHashCacheLocked();
}

void BIOS::SaveHashCacheLocked()
{
  if (!s_hash_cache_dirty || EmuFolders::Cache.empty())
    return;

  std::string text;
  // The field order must match LoadHashCache(). The path goes last because it is the one field
  // that may contain blanks.
  for (const auto& [path, entry] : s_hash_cache)
  {
    fmt::format_to(std::back_inserter(text), "{} {} {} {} {}\n", ImageInfo::GetHashString(entry.hash), entry.file_size,
                   entry.modification_time, entry.is_openbios ? "1" : "0", path);
  }

  Error error;
  if (!FileSystem::WriteStringToFile(Path::Combine(EmuFolders::Cache, HASH_CACHE_FILE_NAME).c_str(), text, &error))
  {
    WARNING_LOG("Failed to write the BIOS hash cache: {}", error.GetDescription());
    // Leaves the dirty flag set, so the next scan tries to write again. The entries in memory
    // remain usable meanwhile.
    return;
  }

  s_hash_cache_dirty = false;
}

// Replaces the earlier set instead of adding to it. Only the span is stored, not the records.
void BIOS::Internal::SetAdditionalKnownImages(std::span<const ImageInfo> images)
{
  s_additional_images = images;
}

// Forgets the entries in memory, unsaved ones included, and leaves the file on disk alone. The
// next IdentifyFile() that passes the size test reads that file again.
void BIOS::Internal::ResetHashCache()
{
  std::unique_lock lock(s_hash_cache_mutex);
  s_hash_cache.clear();
  s_hash_cache_loaded = false;
  s_hash_cache_dirty = false;
}
