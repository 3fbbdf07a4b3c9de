#!/usr/bin/python3
"""The gradient pass against a plain reference of its rules (eight gradients,
threshold, selected estimates) on random samples, for every mosaic phase."""
import os
import subprocess
import sys
import tempfile

import peer_support

peer_support.require("numpy")

import numpy as np

tool = sys.argv[1]
w, h = 40, 30
worst = 0.0
with tempfile.TemporaryDirectory() as d:
  for px, py in ((0, 0), (1, 0), (0, 1), (1, 1)):
    rng = np.random.default_rng(9 + 2 * px + py)
    raw = rng.uniform(100, 1000, (h, w)).astype(np.float32)
    paths = [os.path.join(d, n) for n in ("raw.f32", "b.f32", "g.f32")]
    raw.tofile(paths[0])
    subprocess.run([tool, paths[0], str(w), str(h), str(px), str(py), paths[1], paths[2]], check=True)
    b = np.fromfile(paths[1], np.float32).reshape(3, h, w).astype(np.float64)
    g = np.fromfile(paths[2], np.float32).reshape(3, h, w).astype(np.float64)
    R = raw.astype(np.float64)
    ref = b.copy()
    for y in range(py+2,h-3):
      for x in range(px+2,w-3):
        P=lambda dx,dy: R[y+dy,x+dx]
        A=lambda a,b_: abs(a-b_)
        N=A(P(0,-2),P(0,0))+A(P(0,-1),P(0,1))+.5*(A(P(-1,-1),P(-1,1))+A(P(-1,-2),P(-1,0))+A(P(1,-1),P(1,1))+A(P(1,-2),P(1,0)))
        E=A(P(2,0),P(0,0))+A(P(1,0),P(-1,0))+.5*(A(P(1,1),P(-1,1))+A(P(1,-1),P(-1,-1))+A(P(2,-1),P(0,-1))+A(P(2,1),P(0,1)))
        S=A(P(0,2),P(0,0))+A(P(0,1),P(0,-1))+.5*(A(P(-1,2),P(-1,0))+A(P(-1,1),P(-1,-1))+A(P(1,1),P(1,-1))+A(P(1,2),P(1,0)))
        W=A(P(-2,0),P(0,0))+A(P(-1,0),P(1,0))+.5*(A(P(-1,1),P(1,1))+A(P(-1,-1),P(1,-1))+A(P(-2,-1),P(0,-1))+A(P(-2,1),P(0,1)))
        ex=(x-px)&1; ey=(y-py)&1
        green = ex==ey
        if green:
          NE=A(P(1,-1),P(-1,1))+A(P(2,-2),P(0,0))+A(P(1,-2),P(-1,0))+A(P(2,-1),P(0,1))
          SE=A(P(1,1),P(-1,-1))+A(P(2,2),P(0,0))+A(P(1,2),P(-1,0))+A(P(2,1),P(0,-1))
          NW=A(P(-1,-1),P(1,1))+A(P(-2,-2),P(0,0))+A(P(-1,-2),P(1,0))+A(P(-2,-1),P(0,1))
          SW=A(P(-1,1),P(1,-1))+A(P(-2,2),P(0,0))+A(P(-1,2),P(1,0))+A(P(-2,1),P(0,-1))
          est=[((P(0,-2)+P(0,0))/2,(P(-1,-2)+P(1,-2)+P(-1,0)+P(1,0))/4,P(0,-1)),
               ((P(2,0)+P(0,0))/2,P(1,0),(P(2,-1)+P(2,1)+P(0,-1)+P(0,1))/4),
               ((P(0,2)+P(0,0))/2,(P(-1,2)+P(1,2)+P(-1,0)+P(1,0))/4,P(0,1)),
               ((P(-2,0)+P(0,0))/2,P(-1,0),(P(-2,-1)+P(-2,1)+P(0,-1)+P(0,1))/4),
               (P(1,-1),(P(1,-2)+P(1,0))/2,(P(2,-1)+P(0,-1))/2),
               (P(1,1),(P(1,2)+P(1,0))/2,(P(2,1)+P(0,1))/2),
               (P(-1,-1),(P(-1,-2)+P(-1,0))/2,(P(-2,-1)+P(0,-1))/2),
               (P(-1,1),(P(-1,2)+P(-1,0))/2,(P(-2,1)+P(0,1))/2)]
        else:
          NE=A(P(1,-1),P(-1,1))+A(P(2,-2),P(0,0))+.5*(A(P(0,-1),P(-1,0))+A(P(1,-2),P(0,-1))+A(P(1,0),P(0,1))+A(P(2,-1),P(1,0)))
          SE=A(P(1,1),P(-1,-1))+A(P(2,2),P(0,0))+.5*(A(P(0,1),P(-1,0))+A(P(1,2),P(0,1))+A(P(1,0),P(0,-1))+A(P(2,1),P(1,0)))
          NW=A(P(-1,-1),P(1,1))+A(P(-2,-2),P(0,0))+.5*(A(P(-1,-2),P(0,-1))+A(P(-2,-1),P(-1,0))+A(P(-1,0),P(0,1))+A(P(0,-1),P(1,0)))
          SW=A(P(-1,1),P(1,-1))+A(P(-2,2),P(0,0))+.5*(A(P(-1,2),P(0,1))+A(P(-2,1),P(-1,0))+A(P(-1,0),P(0,-1))+A(P(0,1),P(1,0)))
          est=[((P(0,-2)+P(0,0))/2,P(0,-1),(P(-1,-1)+P(1,-1))/2),
               ((P(2,0)+P(0,0))/2,P(1,0),(P(1,-1)+P(1,1))/2),
               ((P(0,2)+P(0,0))/2,P(0,1),(P(-1,1)+P(1,1))/2),
               ((P(-2,0)+P(0,0))/2,P(-1,0),(P(-1,-1)+P(-1,1))/2),
               ((P(2,-2)+P(0,0))/2,(P(1,-2)+P(2,-1)+P(0,-1)+P(1,0))/4,P(1,-1)),
               ((P(2,2)+P(0,0))/2,(P(1,2)+P(2,1)+P(0,1)+P(1,0))/4,P(1,1)),
               ((P(-2,-2)+P(0,0))/2,(P(-1,-2)+P(-2,-1)+P(0,-1)+P(-1,0))/4,P(-1,-1)),
               ((P(-2,2)+P(0,0))/2,(P(-1,2)+P(-2,1)+P(0,1)+P(-1,0))/4,P(-1,1))]
        gr=[N,E,S,W,NE,SE,NW,SW]; mn,mx=min(gr),max(gr); T=1.5*mn+0.5*(mx-mn)
        sel=[i for i in range(8) if gr[i]<T]; n=len(sel) or 1
        so=sum(est[i][0] for i in sel); sa=sum(est[i][1] for i in sel); sb=sum(est[i][2] for i in sel)
        f=P(0,0)+(sa-so)/n; s=P(0,0)+(sb-so)/n
        if green:
          if ey==0: ref[0,y,x]=f; ref[2,y,x]=s
          else: ref[2,y,x]=f; ref[0,y,x]=s
        elif ex==1: ref[1,y,x]=f; ref[2,y,x]=s
        else: ref[1,y,x]=f; ref[0,y,x]=s

    diff = np.abs(ref - g).max()
    print("phase", px, py, "largest difference", diff)
    worst = max(worst, diff / np.abs(ref).max())
sys.exit(0 if worst < 1e-6 else 1)
