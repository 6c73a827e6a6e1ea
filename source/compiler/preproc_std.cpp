// The built-in headers: "std.ch", the standard commands that every file gets, and the headers of
// constants programs include by name. A header of the same name in the including file's folder,
// a -I folder or an INCLUDE folder is found first.
#include <cctype>
#include <cstring>

#include "preproc.h"

namespace {

// Rule text for "std.ch", read by the same rule handling as #command lines in user files. The
// custom xx delimiter lets the text hold quotes, backslashes and parentheses freely, so an edit
// only has to avoid a close parenthesis followed by xx and a double quote. A rule line ending in ;
// runs on to the next. A result that needs a statement separator at a line end therefore writes ;
// ; as in the GET rule. SET switches mostly come in pairs: a <x:ON,OFF,&> form for words and a
// (<x>) form for an expression, both calling Set with the same number.
const char kStd[] = R"xx(
/* Console */
/* ? and ?? are compiled as QOUT and QQOUT calls by the compiler itself, with their columns kept. */
#command @ <row>, <col>                 => Scroll( <row>, <col>, <row> ) ; SetPos( <row>, <col> )
#command @ <row>, <col> SAY <xpr> [COLOR <clr>] => DevPos( <row>, <col> ) ; DevOut( <xpr> [, <clr>] )
#command @ <row>, <col> SAY <xpr> PICTURE <pic> [COLOR <clr>] ;
      => DevPos( <row>, <col> ) ; DevOutPict( <xpr>, <pic> [, <clr>] )
#command @ <row>, <col> GET <var> [PICTURE <pic>] [VALID <valid>] [WHEN <when>] [COLOR <clr>] ;
      => SetPos( <row>, <col> ) ; ;
         AAdd( GetList, __Get( {|_1| IIf( PCount() == 0, <var>, <var> := _1 )}, <"var">, <pic>, <{valid}>, <{when}> ) ) ;
         [; ATail( GetList ):colorDisp( <clr> )]
#command @ <row>, <col> SAY <say> [PICTURE <sp>] GET <var> [PICTURE <gp>] [VALID <valid>] [WHEN <when>] ;
      => @ <row>, <col> SAY <say> [PICTURE <sp>] ; ;
         @ Row(), Col() + 1 GET <var> [PICTURE <gp>] [VALID <valid>] [WHEN <when>]
#command @ <top>, <left> CLEAR [TO <bottom>, <right>] ;
      => Scroll( <top>, <left>, <bottom>, <right> ) ; SetPos( <top>, <left> )
#command @ <top>, <left>, <bottom>, <right> BOX <str> [COLOR <clr>] ;
      => DispBox( <top>, <left>, <bottom>, <right>, <str> [, <clr>] )
#command @ <top>, <left> TO <bottom>, <right> [<dbl:DOUBLE>] [COLOR <clr>] ;
      => DispBox( <top>, <left>, <bottom>, <right>, IIf( <.dbl.>, 2, 1 ) [, <clr>] )
#command READ                           => ReadModal( GetList ) ; GetList := {}
#command CLEAR GETS                     => ReadKill( .T. ) ; GetList := {}
#command CLEAR SCREEN                   => Scroll() ; SetPos( 0, 0 )
#command CLS                            => Scroll() ; SetPos( 0, 0 )
#command CLEAR                          => Scroll() ; SetPos( 0, 0 ) ; __KillRead()
#command CLEAR TYPEAHEAD                => __Keyboard()
#command KEYBOARD <c>                   => __Keyboard( <c> )
#command ACCEPT [<prompt>] TO <var>     => <var> := __Accept( <prompt> )
#command INPUT [<prompt>] TO <var>      => <var> := __VlInput( <prompt> )
#command WAIT [<prompt>] [TO <var>]     => [<var> := ] __Wait( <prompt> )
#command SET KEY <n> [TO]               => SetKey( <n>, NIL )
#command SET KEY <n> TO <proc>          => SetKey( <n>, {|p, l, v| <proc>( p, l, v )} )
#command SET COLOR TO [<*spec*>]        => SetColor( #<spec> )
#command SET COLOR TO ( <c> )           => SetColor( <c> )
#command SET CURSOR <x:ON,OFF,&>        => SetCursor( IIf( Upper( <(x)> ) == "ON", 1, 0 ) )
#command SET CURSOR (<x>)               => SetCursor( IIf( <x>, 1, 0 ) )

/* The SET table */
#command SET EXACT <x:ON,OFF,&>         => Set( 1, <(x)> )
#command SET EXACT (<x>)                => Set( 1, <x> )
#command SET FIXED <x:ON,OFF,&>         => Set( 2, <(x)> )
#command SET FIXED (<x>)                => Set( 2, <x> )
#command SET DECIMALS TO                => Set( 3, 0 )
#command SET DECIMALS TO <n>            => Set( 3, <n> )
#command SET DATE FORMAT [TO] <c>       => Set( 4, <c> )
#command SET DATE [TO] <x:AMERICAN,ANSI,BRITISH,FRENCH,GERMAN,ITALIAN,JAPANESE,USA> ;
      => __VlSetDate( <(x)> )
#command SET CENTURY <x:ON,OFF,&>       => __SetCentury( <(x)> )
#command SET CENTURY (<x>)              => __SetCentury( <x> )
#command SET EPOCH TO <n>               => Set( 5, <n> )
#command SET PATH TO [<*path*>]         => Set( 6, #<path> )
#command SET PATH TO ( <p> )            => Set( 6, <p> )
#command SET DEFAULT TO [<*path*>]      => Set( 7, #<path> )
#command SET DEFAULT TO ( <p> )         => Set( 7, <p> )
#command SET EXCLUSIVE <x:ON,OFF,&>     => Set( 8, <(x)> )
#command SET EXCLUSIVE (<x>)            => Set( 8, <x> )
#command SET SOFTSEEK <x:ON,OFF,&>      => Set( 9, <(x)> )
#command SET SOFTSEEK (<x>)             => Set( 9, <x> )
#command SET UNIQUE <x:ON,OFF,&>        => Set( 10, <(x)> )
#command SET UNIQUE (<x>)               => Set( 10, <x> )
#command SET DELETED <x:ON,OFF,&>       => Set( 11, <(x)> )
#command SET DELETED (<x>)              => Set( 11, <x> )
#command SET CANCEL <x:ON,OFF,&>        => Set( 12, <(x)> )
#command SET CANCEL (<x>)               => Set( 12, <x> )
#command SET TYPEAHEAD TO <n>           => Set( 14, <n> )
#command SET CONSOLE <x:ON,OFF,&>       => Set( 17, <(x)> )
#command SET CONSOLE (<x>)              => Set( 17, <x> )
#command SET ALTERNATE <x:ON,OFF,&>     => Set( 18, <(x)> )
#command SET ALTERNATE (<x>)            => Set( 18, <x> )
#command SET ALTERNATE TO               => Set( 19, "" )
#command SET ALTERNATE TO <(file)> [<add:ADDITIVE>] => Set( 19, <(file)>, <.add.> )
#command SET DEVICE TO <x:SCREEN,PRINTER,&> => Set( 20, <(x)> )
#command SET EXTRA TO                   => Set( 22, "" )
#command SET EXTRA TO <(file)> [<add:ADDITIVE>] => Set( 22, <(file)>, <.add.> )
#command SET PRINTER <x:ON,OFF,&>       => Set( 23, <(x)> )
#command SET PRINTER (<x>)              => Set( 23, <x> )
#command SET PRINTER TO                 => Set( 24, "" )
#command SET PRINTER TO <(file)> [<add:ADDITIVE>] => Set( 24, <(file)>, <.add.> )
#command SET MARGIN TO                  => Set( 25, 0 )
#command SET MARGIN TO <n>              => Set( 25, <n> )
#command SET BELL <x:ON,OFF,&>          => Set( 26, <(x)> )
#command SET BELL (<x>)                 => Set( 26, <x> )
#command SET CONFIRM <x:ON,OFF,&>       => Set( 27, <(x)> )
#command SET CONFIRM (<x>)              => Set( 27, <x> )
#command SET ESCAPE <x:ON,OFF,&>        => Set( 28, <(x)> )
#command SET ESCAPE (<x>)               => Set( 28, <x> )
#command SET INSERT <x:ON,OFF,&>        => Set( 29, <(x)> )
#command SET INSERT (<x>)               => Set( 29, <x> )
#command SET INTENSITY <x:ON,OFF,&>     => Set( 31, <(x)> )
#command SET INTENSITY (<x>)            => Set( 31, <x> )
#command SET SCOREBOARD <x:ON,OFF,&>    => Set( 32, <(x)> )
#command SET SCOREBOARD (<x>)           => Set( 32, <x> )
#command SET DELIMITERS <x:ON,OFF,&>    => Set( 33, <(x)> )
#command SET DELIMITERS (<x>)           => Set( 33, <x> )
#command SET DELIMITERS TO [<c>]        => Set( 34, <c> )
#command SET DELIMITERS TO DEFAULT      => Set( 34, "::" )
#command SET WRAP <x:ON,OFF,&>          => Set( 35, <(x)> )
#command SET WRAP (<x>)                 => Set( 35, <x> )
#command SET MESSAGE TO                 => Set( 36, 0 ) ; Set( 37, .F. )
#command SET MESSAGE TO <n> [<cent:CENTER,CENTRE>] => Set( 36, <n> ) ; Set( 37, <.cent.> )
#command SET SCROLLBREAK <x:ON,OFF,&>   => Set( 38, <(x)> )
#command SET SCROLLBREAK (<x>)          => Set( 38, <x> )
#command SET OPTIMIZE <x:ON,OFF,&>      => Set( 44, <(x)> )
#command SET OPTIMIZE (<x>)             => Set( 44, <x> )
#command SET AUTOPEN <x:ON,OFF,&>       => Set( 45, <(x)> )
#command SET AUTOPEN (<x>)              => Set( 45, <x> )
#command SET FILTER TO                  => DbClearFilter()
#command SET FILTER TO <xpr>            => DbSetFilter( <{xpr}>, <"xpr"> )
#command SET FILTER TO <x:&>            => IIf( Empty( <(x)> ), DbClearFilter(), DbSetFilter( &( "{||" + <(x)> + "}" ), <(x)> ) )
#command SET INDEX TO [<(index1)> [, <(indexn)>]] [<add:ADDITIVE>] ;
      => IIf( <.add.>, NIL, OrdListClear() ) [; OrdListAdd( <(index1)> )] [; OrdListAdd( <(indexn)> )]
#command SET ORDER TO                   => OrdSetFocus( 0 )
#command SET ORDER TO <n>               => OrdSetFocus( <n> )
#command SET ORDER TO TAG <(tag)> [IN <(bag)>] => OrdSetFocus( <(tag)> [, <(bag)>] )
#command SET RELATION TO                => DbClearRelations()
#command SET RELATION [<add:ADDITIVE>] TO <key1> INTO <(alias1)> [, [TO] <keyn> INTO <(aliasn)>] ;
      => IIf( <.add.>, NIL, DbClearRelations() ) ;
         ; DbSetRelation( <(alias1)>, <{key1}>, <"key1"> ) [; DbSetRelation( <(aliasn)>, <{keyn}>, <"keyn"> )]

/* Tables */
#command USE                            => DbCloseArea()
#command USE <(db)> [VIA <rdd>] [ALIAS <a>] [<new:NEW>] [<ex:EXCLUSIVE>] [<sh:SHARED>] [<ro:READONLY>] ;
         [INDEX <(index1)> [, <(indexn)>]] ;
      => DbUseArea( <.new.>, <rdd>, <(db)>, <(a)>, IIf( <.sh.> .OR. <.ex.>, !<.ex.>, NIL ), <.ro.> ) ;
         [; OrdListAdd( <(index1)> )] [; OrdListAdd( <(indexn)> )]
#command SELECT <(area)>                => __VlSelect( <(area)> )
#command GO <n>                         => DbGoto( <n> )
#command GOTO <n>                       => DbGoto( <n> )
#command GO TOP                         => DbGoTop()
#command GOTO TOP                       => DbGoTop()
#command GO BOTTOM                      => DbGoBottom()
#command GOTO BOTTOM                    => DbGoBottom()
#command SKIP                           => DbSkip( 1 )
#command SKIP <n>                       => DbSkip( <n> )
#command SKIP ALIAS <a>                 => <a>->( DbSkip( 1 ) )
#command SKIP <n> ALIAS <a>             => <a>->( DbSkip( <n> ) )
#command APPEND BLANK                   => DbAppend()
// A delimiter written as a bare punctuation character (DELIMITED WITH |) is that character.
#xtranslate DELIMITED WITH <c:|,~,^,!,@,$,%,*,/,\,:,?,=,+,-,.,#> => DELIMITED WITH <"c">
#command APPEND FROM <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [ALL] [VIA <rdd>] [<sdf:SDF>] [DELIMITED WITH <(delim)>] ;
         [<del:DELIMITED>] ;
      => IIf( <.delim.>, ;
              __DbDelimWith( .F., <(delim)>, <(file)>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> ), ;
              __DbApp( <(file)>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.>, ;
                       IIf( <.sdf.>, "SDF", IIf( <.del.>, "DELIM", <rdd> ) ) ) )
#command COPY TO <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [ALL] [VIA <rdd>] [<sdf:SDF>] [DELIMITED WITH <(delim)>] ;
         [<del:DELIMITED>] ;
      => IIf( <.delim.>, ;
              __DbDelimWith( .T., <(delim)>, <(file)>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> ), ;
              __DbCopy( <(file)>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.>, ;
                        IIf( <.sdf.>, "SDF", IIf( <.del.>, "DELIM", <rdd> ) ) ) )
#command COPY STRUCTURE TO <(file)> [FIELDS <fields,...>] => __DbCopyStruct( <(file)>, { <"fields"> } )
#command SORT TO <(file)> ON <keys,...> [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] ;
         [<rest:REST>] [ALL] ;
      => __DbSort( <(file)>, { <(keys)> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command SORT ON <keys,...> TO <(file)> [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] ;
         [<rest:REST>] [ALL] ;
      => __DbSort( <(file)>, { <(keys)> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command TOTAL ON <key> TO <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [ALL] ;
      => __DbTotal( <(file)>, <{key}>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command TOTAL TO <(file)> ON <key> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [ALL] ;
      => __DbTotal( <(file)>, <{key}>, { <"fields"> }, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command REPLACE [<f1> WITH <x1> [, <fn> WITH <xn>]] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [<all:ALL>] ;
      => DbEval( {|| FIELD-><f1> := <x1> [, FIELD-><fn> := <xn>]}, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command REPLACE <f1> WITH <x1> [, <fn> WITH <xn>] => FIELD-><f1> := <x1> [; FIELD-><fn> := <xn>]
#xtranslate FIELD-><a>-><f>             => <a>-><f>
#command DELETE [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest:REST>] [<all:ALL>] ;
      => DbEval( {|| DbDelete()}, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command DELETE                         => DbDelete()
#command RECALL [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest:REST>] [<all:ALL>] ;
      => DbEval( {|| DbRecall()}, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command RECALL                         => DbRecall()
#command DELETE FILE <(file)>           => FErase( <(file)> )
#command ERASE <(file)>                 => FErase( <(file)> )
#command RENAME <(old)> TO <(new)>      => FRename( <(old)>, <(new)> )
#command PACK                           => __DbPack()
#command ZAP                            => __DbZap()
#command INDEX ON <key> [TAG <(tag)>] [TO <(file)>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [<all:ALL>] [EVAL <ev>] [EVERY <every>] [<u:UNIQUE>] ;
         [<desc:DESCENDING>] [<add:ADDITIVE>] ;
      => OrdSetCondition( <"for">, <{for}>, [<.all.>], <{while}>, <{ev}>, <every>, NIL, <next>, <rec>, ;
                          [<.rest.>], [<.desc.>], NIL, [<.add.>] ) ;
         ; OrdCreate( <(file)>, <(tag)>, <"key">, <{key}>, [<.u.>] )
#command REINDEX                        => OrdListRebuild()
#command SEEK <key> [<soft:SOFTSEEK>] [<last:LAST>] ;
      => DbSeek( <key>, IIf( <.soft.>, .T., NIL ), IIf( <.last.>, .T., NIL ) )
#command FIND <*text*>                  => DbSeek( <(text)> )
#command LOCATE [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest:REST>] [ALL] ;
      => __DbLocate( <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command CONTINUE                       => DbContinue()
#command COUNT TO <var> [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest:REST>] [ALL] ;
      => <var> := 0 ; DbEval( {|| <var> := <var> + 1}, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command SUM <x1> [, <xn>] TO <v1> [, <vn>] [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] ;
         [<rest:REST>] [ALL] ;
      => <v1> := [ <vn> := ] 0 ; ;
         DbEval( {|| <v1> := <v1> + <x1> [, <vn> := <vn> + <xn>]}, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command AVERAGE <x1> [, <xn>] TO <v1> [, <vn>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
         [RECORD <rec>] [<rest:REST>] [ALL] ;
      => __DbAverage( { {|| <x1>} [, {|| <xn>}] }, <{for}>, <{while}>, <next>, <rec>, <.rest.> ) ;
         ; <v1> := __DbAvgNext() [; <vn> := __DbAvgNext()]
#command LIST [<list,...>] [<off:OFF>] [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] ;
         [<rest:REST>] [ALL] ;
      => __DbList( <.off.>, { <{list}> }, .T., <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command DISPLAY [<list,...>] [<off:OFF>] [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] ;
         [<rest:REST>] [<all:ALL>] ;
      => __DbList( <.off.>, { <{list}> }, <.all.>, <{for}>, <{while}>, <next>, <rec>, <.rest.> )
#command CLOSE                          => DbCloseArea()
#command CLOSE <a>                      => <a>->( DbCloseArea() )
#command CLOSE DATABASES                => DbCloseAllAreas()
#command CLOSE ALL                      => DbCloseAllAreas() ; DbSelect( 1 )
#command CLOSE INDEXES                  => OrdListClear()
#command COMMIT                         => DbCommitAllAreas()
#command UNLOCK                         => DbUnlock()
#command UNLOCK ALL                     => DbUnlockAllAreas()

/* Variables and the program */
#command STORE <v> TO <v1> [, <vn>]     => <v1> := [ <vn> := ] <v>
#command SAVE TO <(file)> [ALL]         => __MSave( <(file)>, "*", .T. )
#command SAVE TO <(file)> ALL LIKE <*p*> => __MSave( <(file)>, #<p>, .T. )
#command SAVE TO <(file)> ALL EXCEPT <*p*> => __MSave( <(file)>, #<p>, .F. )
#command SAVE ALL LIKE <*p*> TO <(file)> => __MSave( <(file)>, #<p>, .T. )
#command SAVE ALL EXCEPT <*p*> TO <(file)> => __MSave( <(file)>, #<p>, .F. )
#command RESTORE FROM <(file)> [<add:ADDITIVE>] => __MRestore( <(file)>, <.add.> )
#command RELEASE <vars,...>             => __MvXRelease( <"vars"> )
#command RELEASE ALL                    => __MvRelease( "*", .T. )
#command RELEASE ALL LIKE <*p*>         => __MvRelease( #<p>, .T. )
#command RELEASE ALL EXCEPT <*p*>       => __MvRelease( #<p>, .F. )
#command RUN <*cmd*>                    => __Run( #<cmd> )
#command RUN ( <cmd> )                  => __Run( <cmd> )
#command ! <*cmd*>                      => __Run( #<cmd> )
/* The lines between TEXT and ENDTEXT are turned into QOUT calls by the preprocessor itself. */
#command TEXT                           => __TextSave()
#command TEXT TO FILE <(file)>          => __TextSave( <(file)> )
#command TEXT TO PRINTER                => __TextSave( "PRINTER" )
#command ENDTEXT                        => __TextRestore()
#command QUIT                           => __Quit()
#command CANCEL                         => __Quit()
)xx";

// Key code constants for "inkey.ch", read as ordinary #define lines when a program includes the
// header by name. Several names share a value: K_ENTER and K_RETURN are both 13, K_CTRL_END and
// K_CTRL_W are both 23, and K_PGDN and K_CTRL_C are both 3. Code that tells keys apart by value
// therefore cannot distinguish the two names of such a pair. The function keys after K_F1 carry
// negative values, with K_F11 and K_F12 breaking the run at -40 and -41.
const char kInkey[] = R"xx(
#define K_UP            5
#define K_DOWN          24
#define K_LEFT          19
#define K_RIGHT         4
#define K_HOME          1
#define K_END           6
#define K_PGUP          18
#define K_PGDN          3
#define K_CTRL_LEFT     26
#define K_CTRL_RIGHT    2
#define K_CTRL_HOME     29
#define K_CTRL_END      23
#define K_CTRL_PGUP     31
#define K_CTRL_PGDN     30
#define K_ENTER         13
#define K_RETURN        13
#define K_SPACE         32
#define K_ESC           27
#define K_INS           22
#define K_DEL           7
#define K_BS            8
#define K_TAB           9
#define K_SH_TAB        271
#define K_CTRL_Y        25
#define K_CTRL_W        23
#define K_CTRL_C        3
#define K_CTRL_U        21
#define K_F1            28
#define K_F2            -1
#define K_F3            -2
#define K_F4            -3
#define K_F5            -4
#define K_F6            -5
#define K_F7            -6
#define K_F8            -7
#define K_F9            -8
#define K_F10           -9
#define K_F11           -40
#define K_F12           -41
#define K_ALT_X         301
#define K_ALT_C         302
)xx";

// Set numbers for "set.ch". std.ch has no #include of this header, so its rules carry the same
// values as bare literals. SET EXACT expands to Set( 1, ... ) and _SET_EXACT is 1, and SET MESSAGE
// TO sets 36 and 37, which match _SET_MESSAGE and _SET_MCENTER. Changing a number here without the
// matching rule in kStd makes Set( _SET_EXACT ) and SET EXACT reach different entries. Some
// values, such as 13, 15, 16, 21 and 30, have no SET rule in kStd. The numbering also skips 48 to
// 99 and 102 to 104.
const char kSet[] = R"xx(
#define _SET_EXACT        1
#define _SET_FIXED        2
#define _SET_DECIMALS     3
#define _SET_DATEFORMAT   4
#define _SET_EPOCH        5
#define _SET_PATH         6
#define _SET_DEFAULT      7
#define _SET_EXCLUSIVE    8
#define _SET_SOFTSEEK     9
#define _SET_UNIQUE      10
#define _SET_DELETED     11
#define _SET_CANCEL      12
#define _SET_DEBUG       13
#define _SET_TYPEAHEAD   14
#define _SET_COLOR       15
#define _SET_CURSOR      16
#define _SET_CONSOLE     17
#define _SET_ALTERNATE   18
#define _SET_ALTFILE     19
#define _SET_DEVICE      20
#define _SET_EXTRA       21
#define _SET_EXTRAFILE   22
#define _SET_PRINTER     23
#define _SET_PRINTFILE   24
#define _SET_MARGIN      25
#define _SET_BELL        26
#define _SET_CONFIRM     27
#define _SET_ESCAPE      28
#define _SET_INSERT      29
#define _SET_EXIT        30
#define _SET_INTENSITY   31
#define _SET_SCOREBOARD  32
#define _SET_DELIMITERS  33
#define _SET_DELIMCHARS  34
#define _SET_WRAP        35
#define _SET_MESSAGE     36
#define _SET_MCENTER     37
#define _SET_SCROLLBREAK 38
#define _SET_EVENTMASK   39
#define _SET_VIDEOMODE   40
#define _SET_MBLOCKSIZE  41
#define _SET_MFILEEXT    42
#define _SET_STRICTREAD  43
#define _SET_OPTIMIZE    44
#define _SET_AUTOPEN     45
#define _SET_AUTORDER    46
#define _SET_AUTOSHARE   47
#define _SET_LANGUAGE    100
#define _SET_IDLEREPEAT  101
#define _SET_FILECASE    105
#define _SET_DIRCASE     106
#define _SET_DIRSEPARATOR 107
#define _SET_ERRORLOOP   108
)xx";

// Frame strings for "box.ch". Each one is an expression of eight Chr calls joined with +, built
// when the program runs rather than stored as literal text. The outer parentheses keep each macro
// a single operand after substitution. So B_SINGLE + " " appends to the finished eight-character
// string, and neighbouring operators in a longer expression cannot regroup its inner joins.
const char kBox[] = R"xx(
#define B_SINGLE        ( Chr(218) + Chr(196) + Chr(191) + Chr(179) + Chr(217) + Chr(196) + Chr(192) + Chr(179) )
#define B_DOUBLE        ( Chr(201) + Chr(205) + Chr(187) + Chr(186) + Chr(188) + Chr(205) + Chr(200) + Chr(186) )
#define B_SINGLE_DOUBLE ( Chr(214) + Chr(196) + Chr(183) + Chr(186) + Chr(189) + Chr(196) + Chr(211) + Chr(186) )
#define B_DOUBLE_SINGLE ( Chr(213) + Chr(205) + Chr(184) + Chr(179) + Chr(190) + Chr(205) + Chr(212) + Chr(179) )
)xx";

// File open modes, seek origins, attributes and F_ERROR for "fileio.ch". The access values 0 to 2
// and the sharing values 16 to 64 fall in separate bits, so summing one of each loses neither:
// FO_READWRITE + FO_DENYWRITE gives 34. FO_SHARED equals FO_DENYNONE, and FO_COMPAT equals
// FO_READ. F_ERROR is parenthesised so that x-F_ERROR becomes x-( -1 ) rather than two minus signs
// side by side.
const char kFileio[] = R"xx(
#define FO_READ         0
#define FO_WRITE        1
#define FO_READWRITE    2
#define FO_COMPAT       0
#define FO_EXCLUSIVE    16
#define FO_DENYWRITE    32
#define FO_DENYREAD     48
#define FO_DENYNONE     64
#define FO_SHARED       64
#define FS_SET          0
#define FS_RELATIVE     1
#define FS_END          2
#define FC_NORMAL       0
#define FC_READONLY     1
#define FC_HIDDEN       2
#define FC_SYSTEM       4
#define F_ERROR         ( -1 )
)xx";

// Four consecutive positions for "dbstruct.ch", numbered from 1 with no gaps.
const char kDbstruct[] = R"xx(
#define DBS_NAME        1
#define DBS_TYPE        2
#define DBS_LEN         3
#define DBS_DEC         4
)xx";

// Severity levels 0 to 3 and general error codes for "error.ch". The codes are not contiguous: 9,
// 10, 19 and 26 to 29 have no name. Code that walks a numeric range of them must allow for these
// gaps.
const char kError[] = R"xx(
#define ES_WHOCARES     0
#define ES_WARNING      1
#define ES_ERROR        2
#define ES_CATASTROPHIC 3
#define EG_ARG          1
#define EG_BOUND        2
#define EG_STROVERFLOW  3
#define EG_NUMOVERFLOW  4
#define EG_ZERODIV      5
#define EG_NUMERR       6
#define EG_SYNTAX       7
#define EG_COMPLEXITY   8
#define EG_MEM          11
#define EG_NOFUNC       12
#define EG_NOMETHOD     13
#define EG_NOVAR        14
#define EG_NOALIAS      15
#define EG_NOVARMETHOD  16
#define EG_BADALIAS     17
#define EG_DUPALIAS     18
#define EG_CREATE       20
#define EG_OPEN         21
#define EG_CLOSE        22
#define EG_READ         23
#define EG_WRITE        24
#define EG_PRINT        25
#define EG_UNSUPPORTED  30
#define EG_LIMIT        31
#define EG_CORRUPTION   32
#define EG_DATATYPE     33
#define EG_DATAWIDTH    34
#define EG_NOTABLE      35
#define EG_NOORDER      36
#define EG_SHARED       37
#define EG_UNLOCKED     38
#define EG_READONLY     39
#define EG_APPENDLOCK   40
#define EG_LOCK         41
)xx";

// One built-in header: the name it is looked up by and its full text. Both point at static arrays
// in this file, so they stay valid for the life of the process and nothing frees them.
// vl_preprocessBuiltinHeader hands the text pointer out unchanged.
struct Header {
  // Must be all lowercase. The lookup lowers only the requested name, so an uppercase letter here
  // would make the entry impossible to find.
  const char* name;
  // Never null in the table; an entry whose text is empty still counts as found.
  const char* text;
};

// The searchable header list, scanned in order by vl_preprocessBuiltinHeader. "common.ch" has an
// empty text, so looking it up gives a non-null pointer to an empty string, while a name missing
// from this list gives null. Adding a header means adding a raw string above and a lowercase entry
// here. A second entry with an existing name would never be reached, because the first match is
// returned.
const Header kHeaders[] = {{"std.ch", kStd},       {"inkey.ch", kInkey},       {"set.ch", kSet},
                           {"box.ch", kBox},       {"fileio.ch", kFileio},     {"dbstruct.ch", kDbstruct},
                           {"error.ch", kError},   {"common.ch", ""}};

}  // namespace

// Matches a bare header name against kHeaders, ignoring case, with a linear scan over the entries.
// The whole string must match. "Inkey.CH" finds kInkey, but "inkey" or a name with a folder in
// front finds nothing. The result points at static text, so the caller must not free or modify it.
const char* vl_preprocessBuiltinHeader(const std::string& name) {
  // The first matching entry wins, in table order.
  for (const Header& h : kHeaders) {
    // The length test runs first so the character loop below never reads h.name past its
    // terminator. For "inkey" (5 characters) against "inkey.ch" (8), the entry is skipped without
    // comparing any characters.
    if (name.size() != std::strlen(h.name)) continue;
    // Stays true only while every character compared so far matches; the loop condition stops at
    // the first mismatch.
    bool same = true;
    // The cast to unsigned char keeps bytes above 127 in the range std::tolower accepts. Only the
    // requested name is lowered, so "STD.CH" becomes "std.ch" character by character and matches
    // the lowercase table name.
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == h.name[i];
    // Equal length and every character equal, so this entry is the requested header. For
    // "common.ch" this returns the empty text, not null.
    if (same) return h.text;
  }
  // No entry has this name. Null is the only result that tells an unknown name apart from a known
  // one.
  return nullptr;
}
