// The display instruction formatter: one row per opcode, with the check suffix where unused bits
// differ from their expected value.
#include "cdi/video/DisplayInstruction.h"
#include "foundation/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the text form of display instruction words and the set of opcodes that count as known.
// Format passes one word through the formatter and copies the result into a std::string, so that
// the comparison is by content and a failure prints both texts. The first test feeds it a table of
// words with their exact expected text; the second asks IsKnownDisplayOpcode about the 256 values
// an opcode byte can have. Nothing is shared between the tests, so a new row needs no other
// change.
std::string Format(DisplayInstruction word) {
    CStringFormatter out;
    FormatDisplayInstruction(out, word);
    return out.GetText().GetText();
}

} // namespace

TEST(DisplayInstructionTest, OneRowPerOpcode) {
    // The top byte of a word is the opcode and the low 24 bits are the operand. In 0xD0D080F0 the
    // operand 0xD080F0 holds operation 13 in its top four bits, weight 0x80F0 >> 10 = 32 and x =
    // 0x0F0 = 240. In 0xCD0C8123 it splits into y = 0x0C8 = 200 and x = 0x123 = 291.
    const struct {
        DisplayInstruction word;
        // The suffix shows the unused bits in their own positions, first as found and then as
        // expected. Most expect zero, but 0x78 expects $400 and 0xC0 expects $1010, so a zero
        // operand is reported there. Unused bits can also lie inside a printed field: 0xC7030303
        // prints $03 per channel and still reports $30303. Unknown opcodes report the whole word.
        const char* text;
    } rows[] = {
        {0x00000000, "stop"                                              },
        {0x00000005, "stop ?$5!=$0"                                      },
        {0x10000000, "nop"                                               },
        {0x10000001, "nop ?$1!=$0"                                       },
        {0x20001234, "dcr $1234"                                         },
        {0x30ABCDEF, "dcr_stop $abcdef"                                  },
        {0x40000400, "vsr $400"                                          },
        {0x50080000, "vsr_stop $80000"                                   },
        {0x60000000, "int"                                               },
        {0x70000002, "unk ?$2!=$0"                                       },
        {0x78000400, "dprm cm=p8,mf=x2,ft=nm"                            },
        {0x78000000, "dprm cm=p8,mf=x2,ft=nm ?$0!=$400"                  },
        {0x7800041E, "dprm cm=p4,mf=x16,ft=rl"                           },
        {0x80FF8001, "color $00,r=$ff,g=$80,b=$01"                       },
        {0xBF123456, "color $3f,r=$12,g=$34,b=$56"                       },
        {0xC0101010, "icm cs=0,nr=0,ev=0,cma=off,cmb=off,b20"            },
        {0xC0000000, "icm cs=0,nr=0,ev=0,cma=off,cmb=off ?$0!=$1010"     },
        {0xC04C1B15, "icm cs=1,nr=1,ev=1,cma=dyuv,cmb=clut4"             },
        {0xC0001411, "icm cs=0,nr=0,ev=0,cma=clut8,cmb=???"              },
        {0xC0001114, "icm cs=0,nr=0,ev=0,cma=clut77,cmb=rgb555"          },
        {0xC1800000, "tctl mx=1,tca=true,tcb=true"                       },
        {0xC1000E07, "tctl mx=0,tca=???,tcb=rf1_ck_f"                    },
        {0xC1000010, "tctl mx=0,tca=true,tcb=true ?$10!=$0"              },
        {0xC2000001, "po b,a"                                            },
        {0xC200000A, "po ??? ?$8!=$0"                                    },
        {0xC3000003, "cbnk 3"                                            },
        {0xC4102030, "tcol_a r=$10,g=$20,b=$30"                          },
        {0xC5000000, "ill ?$c5000000!=$0"                                },
        {0xC6A0B0C0, "tcol_b r=$a0,g=$b0,b=$c0"                          },
        {0xC7030303, "mcol_a r=$03,g=$03,b=$03 ?$30303!=$0"              },
        {0xC8000000, "ill ?$c8000000!=$0"                                },
        {0xC9FCFCFC, "mcol_b r=$fc,g=$fc,b=$fc"                          },
        {0xCA108080, "yuv_a y=$10,u=$80,v=$80"                           },
        {0xCB010203, "yuv_b y=$01,u=$02,v=$03"                           },
        {0xCC000000, "ill ?$cc000000!=$0"                                },
        {0xCD0C8123, "cpos x=291,y=200"                                  },
        {0xCD000C00, "cpos x=0,y=0 ?$c00!=$0"                            },
        {0xCEFF800F, "cctl en=1,blkc=1,con=7,fon=7,cuw=1,y=1,r=1,g=1,b=1"},
        {0xCF0F8001, "cpat 15,p=$8001"                                   },
        {0xCF1F0000, "cpat 15,p=$0000 ?$100000!=$0"                      },
        {0xD0D080F0, "rctl 0,op=set_wf_a,rf=0,wf=32,x=240"               },
        {0xD7010000, "rctl 7,op=end,rf=1,wf=0,x=0"                       },
        {0xD1220000, "rctl 1,op=???,rf=0,wf=0,x=0 ?$20000!=$0"           },
        {0xD800000B, "bcol y=1,r=0,g=1,b=1"                              },
        {0xD8000010, "bcol y=0,r=0,g=0,b=0 ?$10!=$0"                     },
        {0xD9800010, "phld_a en=1,z=16"                                  },
        {0xDA000104, "phld_b en=0,z=4 ?$100!=$0"                         },
        {0xDB00003F, "wfac_a 63"                                         },
        {0xDC000040, "wfac_b 0 ?$40!=$0"                                 },
        {0xDD000000, "ill ?$dd000000!=$0"                                },
        {0xFFFFFFFF, "ill ?$ffffffff!=$0"                                },
        {0x01000000, "ill ?$1000000!=$0"                                 },
    };
    for (const auto& row : rows) {
        // The rows share one EXPECT line, so the trace tells which row failed.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Format(row.word), row.text);
    }
}

TEST(DisplayInstructionTest, KnownOpcodesAreTheInstructionSet) {
    int known = 0;
    // The function takes the bare opcode byte and not a full instruction word.
    for (uint32_t op = 0; op < 256; ++op)
        known += IsKnownDisplayOpcode(op) ? 1 : 0;
    // 9 control opcodes, 64 CLUT loads, 26 register loads (0xC0-0xDC without C5, C8, CC).
    EXPECT_EQ(known, 9 + 64 + 26);
    // The count alone would miss one opcode lost and another gained. These values sit beside known
    // ones or in the gaps: 0x71 and 0x79 show that 0x70 and 0x78 are single values and not ranges,
    // and 0xDD is the first after the last register load.
    for (uint32_t op : {0x01u, 0x71u, 0x79u, 0xC5u, 0xC8u, 0xCCu, 0xDDu, 0xFFu})
        EXPECT_FALSE(IsKnownDisplayOpcode(op)) << op;
}
