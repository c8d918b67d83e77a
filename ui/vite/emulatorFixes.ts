import type { Plugin } from "vite";

// Two changes to the terminal emulator's own code, for output floods. Each names the exact text it
// replaces in the pinned release; when that text is not found exactly once (another release), the
// build stops here, so a new release is looked at again rather than shipped without them.
//
// 1. The viewport moved its scroll bar on every line that scrolled: tens of thousands of
//    scroll-state objects and style writes a second during a flood. It now follows the buffer once
//    per frame, from the buffer's position at that frame.
// 2. A line taken back from the scrollback, and a filled line, got two new empty maps each: old
//    lines hold them, so every collection kept them, and the page's memory grew by hundreds of
//    megabytes during a flood until a full collection. An empty map is now kept.
// 3. Every scrolled line asked the selection for a redraw, and each redraw drew every row again,
//    on top of the frame's own drawing, even with nothing selected and the terminal hidden. A
//    scroll now asks only while there is a selection to move (clearing one redraws by itself).
// 4. Drawing a row made closures for every cell to look for decorations, which we never add:
//    thousands of objects a frame. A row looks only when the terminal has decorations.
// 5. Every frame built every drawn row from new elements and put them in place of the old ones.
//    The old ones stayed in memory until a collection, and in a flood the page's memory grew by
//    tens of megabytes between two. A redrawn row now takes its own elements back in order, and
//    is put in place only when it needs other elements than it has.
// 6. Every scrolled line made a new event object for the scroll's listeners, which read it at
//    once and keep nothing: a few dozen bytes per line of output. One object is reused.
interface Fix {
  name: string;
  from: string;
  to: string;
}

const keepEmpty = (field: string) => `for(let k in this.${field}){this.${field}={};break}`;

export const EMULATOR_FIXES: readonly Fix[] = [
  {
    name: "viewport follows the buffer once per frame",
    from: "this._register(this._bufferService.onScroll(()=>this._sync()))",
    to:
      "this._register(this._bufferService.onScroll(()=>{this._tvFollowQueued||(this._tvFollowQueued=!0," +
      "this._renderService.addRefreshCallback(()=>{this._tvFollowQueued=!1,this._sync()}))}))",
  },
  {
    name: "a recycled line keeps its empty maps",
    from:
      "this.length=t.length,this._combined={};for(let e in t._combined)this._combined[e]=t._combined[e];" +
      "this._extendedAttrs={};for(let e in t._extendedAttrs)",
    to:
      `this.length=t.length;${keepEmpty("_combined")}for(let e in t._combined)this._combined[e]=t._combined[e];` +
      `${keepEmpty("_extendedAttrs")}for(let e in t._extendedAttrs)`,
  },
  {
    name: "a filled line keeps its empty maps",
    from: "this._combined={},this._extendedAttrs={};for(let i=0;i<this.length;++i)this.setCell(i,t)",
    to: `${keepEmpty("_combined")}${keepEmpty("_extendedAttrs")}for(let i=0;i<this.length;++i)this.setCell(i,t)`,
  },
  {
    name: "a scroll redraws the selection only while there is one",
    from: "(()=>{this._selectionService.refresh(),this._viewport?.queueSync()})",
    to: "(()=>{this._selectionService.hasSelection&&this._selectionService.refresh(),this._viewport?.queueSync()})",
  },
  {
    name: "a drawn row looks for decorations only when there are some",
    from: "createRow(t,e,i,r,n,o,l,a,u,h,c){let d=[],",
    to:
      "createRow(t,e,i,r,n,o,l,a,u,h,c){let tvDecorated=this._decorationService._decorations._array.length!==0||" +
      "this._decorationService._decorations._insertedValues.length!==0,d=[],",
  },
  {
    name: "a drawn cell looks for its decorations only when there are some (1)",
    from: "this._decorationService.forEachDecorationAtCell(y,e,void 0,W=>{Oe=!0})",
    to: "tvDecorated&&this._decorationService.forEachDecorationAtCell(y,e,void 0,W=>{Oe=!0})",
  },
  {
    name: "a drawn cell looks for its decorations only when there are some (2)",
    from: 'this._decorationService.forEachDecorationAtCell(y,e,void 0,W=>{W.options.layer!=="top"&&pi||',
    to: 'tvDecorated&&this._decorationService.forEachDecorationAtCell(y,e,void 0,W=>{W.options.layer!=="top"&&pi||',
  },
  {
    name: "a redrawn row takes its elements back (1)",
    from: "_isCellInSelection(t,e){",
    to:
      'tvSpan(){let s=this.tvReuse?.pop();if(s===void 0)return this._document.createElement("span");' +
      's.removeAttribute("class"),s.removeAttribute("style");return s}_isCellInSelection(t,e){',
  },
  {
    name: "a redrawn row takes its elements back (2)",
    from: '!f)f=this._document.createElement("span");else',
    to: "!f)f=this.tvSpan();else",
  },
  {
    name: "a redrawn row takes its elements back (3)",
    from: 'A&&(f.textContent=R),f=this._document.createElement("span"),A=0',
    to: "A&&(f.textContent=R),f=this.tvSpan(),A=0",
  },
  {
    name: "a redrawn row is put in place only when its elements changed",
    from:
      "d.replaceChildren(...this._rowFactory.createRow(_,c,c===n,a,u,o,l,this.dimensions.css.cell.width,this._widthCache,-1,-1))",
    to:
      "{let tvF=this._rowFactory,tvQ=d.children,tvR=tvF.tvReuse??=[];tvR.length=0;" +
      "for(let k=tvQ.length-1;k>=0;k--)tvR.push(tvQ[k]);" +
      "let tvE=tvF.createRow(_,c,c===n,a,u,o,l,this.dimensions.css.cell.width,this._widthCache,-1,-1);tvR.length=0;" +
      "let tvZ=tvQ.length===tvE.length;for(let k=0;tvZ&&k<tvE.length;k++)tvZ=tvQ[k]===tvE[k];" +
      "tvZ||d.replaceChildren(...tvE)}",
  },
  {
    name: "a scrolled line reuses its scroll event",
    from: "this._onScroll.fire({position:this._bufferService.buffer.ydisp})",
    to:
      "this._onScroll.hasListeners()&&(this._tvScrolled??={position:0}," +
      "this._tvScrolled.position=this._bufferService.buffer.ydisp,this._onScroll.fire(this._tvScrolled))",
  },
];

/** The emulator's module with the fixes applied; throws when one does not match exactly once. */
export function applyEmulatorFixes(code: string): string {
  let out = code;
  for (const fix of EMULATOR_FIXES) {
    const count = out.split(fix.from).length - 1;
    if (count !== 1) {
      throw new Error(`terminal emulator fix "${fix.name}": expected its text once in @xterm/xterm, found ${count}`);
    }
    out = out.replace(fix.from, () => fix.to);
  }
  return out;
}

const EMULATOR_MODULE = /[\\/]node_modules[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.mjs$/;

export function emulatorFixes(): Plugin {
  return {
    name: "tessivar-emulator-fixes",
    enforce: "pre",
    transform(code, id) {
      if (!EMULATOR_MODULE.test(id.split("?")[0])) return null;
      try {
        return { code: applyEmulatorFixes(code), map: null };
      } catch (error) {
        this.error(error instanceof Error ? error.message : String(error));
      }
    },
  };
}
